import { invokeCommand } from "./shell";

/** A handle to an object that the native side keeps for the page. */
export class Resource {
  readonly #rid: number;

  constructor(rid: number) {
    this.#rid = rid;
  }

  get rid(): number {
    return this.#rid;
  }

  /** Releases the native object. */
  async close(): Promise<void> {
    await invokeCommand<null>("plugin:resources|close", { rid: this.#rid });
  }
}
