import { afterEach, describe, expect, it } from "vitest";
import { Channel } from "./channel";
import { FakeShell, installFakeShell, removeWindow } from "../testing/fakeShell";
import { Resource } from "./resource";

afterEach(removeWindow);

type Raw = { index: number; message: string } | { index: number; end: true };
const msg = (index: number): Raw => ({ index, message: `m${index}` });
const end = (index: number): Raw => ({ index, end: true });

describe("Channel", () => {
  // Each step: the raw message that arrives, then what the handler has received
  // so far and whether the channel is still registered with the host.
  const cases: { name: string; steps: [Raw, string[], boolean][] }[] = [
    {
      name: "out of order, end marker last",
      steps: [
        [msg(1), [], true],
        [msg(0), ["m0", "m1"], true],
        [msg(2), ["m0", "m1", "m2"], true],
        [end(3), ["m0", "m1", "m2"], false],
      ],
    },
    {
      name: "end marker before every message",
      steps: [
        [end(2), [], true],
        [msg(0), ["m0"], true],
        [msg(1), ["m0", "m1"], false],
      ],
    },
    {
      name: "the first message releases everything pending",
      steps: [
        [msg(2), [], true],
        [end(3), [], true],
        [msg(1), [], true],
        [msg(0), ["m0", "m1", "m2"], false],
      ],
    },
    { name: "empty stream", steps: [[end(0), [], false]] },
  ];

  it.each(cases)("delivers in index order: $name", ({ steps }) => {
    const shell = installFakeShell();
    const received: string[] = [];
    const channel = new Channel<string>((m) => received.push(m));
    for (const [raw, delivered, registered] of steps) {
      shell.emit(channel.id, raw);
      expect(received).toEqual(delivered);
      expect(shell.callbacks.has(channel.id)).toBe(registered);
    }
  });

  it("delivers to a no-op until a handler is set, and to the current handler afterwards", () => {
    const shell = installFakeShell();
    const channel = new Channel<string>();
    shell.emit(channel.id, msg(0));
    const received: string[] = [];
    channel.onmessage = (m) => received.push(m);
    shell.emit(channel.id, msg(2));
    shell.emit(channel.id, msg(1));
    expect(received).toEqual(["m1", "m2"]);
  });

  it("keeps going past a handler that throws and reports the failure afterwards", () => {
    const shell = installFakeShell();
    const received: string[] = [];
    const channel = new Channel<string>((m) => {
      received.push(m);
      if (m === "m0") throw new Error("handler failed");
    });
    shell.emit(channel.id, end(3));
    shell.emit(channel.id, msg(2));
    shell.emit(channel.id, msg(1));
    expect(() => shell.emit(channel.id, msg(0))).toThrow("handler failed");
    expect(received).toEqual(["m0", "m1", "m2"]);
    expect(shell.callbacks.has(channel.id)).toBe(false);
  });

  it("serialises as its callback id, so a command argument names it", () => {
    const shell = installFakeShell();
    new Channel();
    const channel = new Channel();
    expect(channel.id).toBe(2);
    expect(JSON.stringify({ onEvent: channel })).toBe('{"onEvent":"__CHANNEL__:2"}');
    expect(FakeShell.channelId(channel.toJSON())).toBe(channel.id);
    expect(shell.callbacks.size).toBe(2);
  });

  it("cannot be made outside the native host", () => {
    expect(() => new Channel()).toThrow("A message channel requires the native desktop shell.");
  });
});

describe("Resource", () => {
  it("closes by sending its id, which cannot be changed", async () => {
    const shell = installFakeShell({ "plugin:resources|close": () => null });
    const resource = new Resource(42);
    expect(() => {
      (resource as unknown as { rid: number }).rid = 7;
    }).toThrow(TypeError);
    await expect(resource.close()).resolves.toBeUndefined();
    expect(shell.calls).toEqual([{ cmd: "plugin:resources|close", args: { rid: 42 }, options: undefined }]);
  });

  it("passes the host's refusal through as the bare text", async () => {
    installFakeShell({
      "plugin:resources|close": () => {
        throw "resource id 42 is invalid";
      },
    });
    await expect(new Resource(42).close()).rejects.toBe("resource id 42 is invalid");
  });
});
