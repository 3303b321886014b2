import { shellInternals, type ShellInternals } from "./shell";

/** A raw message from the native side: one message, or the end marker. */
export type ChannelRawMessage<T> =
  | { index: number; message: T }
  | { index: number; end: unknown };

/**
 * An ordered stream of messages from the native side to one page function.
 * Messages may arrive out of order; each reaches `onmessage` exactly once and
 * in index order, and the callback registration is removed once every message
 * before the end marker has been delivered.
 */
export class Channel<T = unknown> {
  readonly id: number;
  onmessage: (message: T) => void;
  #nextIndex = 0;
  #pending = new Map<number, T>();
  #endIndex: number | undefined;
  // The registration belongs to the bridge object that made it.
  readonly #internals: ShellInternals;

  constructor(onmessage?: (message: T) => void) {
    this.onmessage = onmessage ?? (() => {});
    this.#internals = shellInternals("A message channel");
    this.id = this.#internals.transformCallback<ChannelRawMessage<T>>((raw) => this.#receive(raw));
  }

  /** A channel passed as a command argument reaches the native side as this text. */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`;
  }

  #receive(raw: ChannelRawMessage<T>): void {
    if ("end" in raw) {
      if (raw.index === this.#nextIndex) this.#unregister();
      else this.#endIndex = raw.index;
      return;
    }
    if (raw.index !== this.#nextIndex) {
      this.#pending.set(raw.index, raw.message);
      return;
    }
    // A handler that throws must not stall the stream: deliver the rest, finish
    // the bookkeeping, and only then let the first failure surface.
    const failures: unknown[] = [];
    this.#deliver(raw.message, failures);
    while (this.#pending.has(this.#nextIndex)) {
      const message = this.#pending.get(this.#nextIndex) as T;
      this.#pending.delete(this.#nextIndex);
      this.#deliver(message, failures);
    }
    if (this.#nextIndex === this.#endIndex) this.#unregister();
    if (failures.length > 0) throw failures[0];
  }

  #deliver(message: T, failures: unknown[]): void {
    this.#nextIndex += 1;
    try {
      this.onmessage(message);
    } catch (error) {
      failures.push(error);
    }
  }

  #unregister(): void {
    this.#internals.unregisterCallback(this.id);
  }
}
