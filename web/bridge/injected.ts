// The page side of the native host's bridge. The host injects this script into
// every page of its window before any page script runs; it defines
// `window.__SHELL_INTERNALS__`, through which the page calls native commands.
//
// Transport: each call is posted as one JSON text to the host's message
// handler; the host answers by evaluating a call to the private `__deliver`
// function with the id of a callback registered here. Every call carries this
// page's random token and the host echoes it, so a reply that arrives after a
// navigation (meant for the previous page) is dropped.

interface MessageHandler {
  postMessage(message: string): void;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: Record<string, MessageHandler | undefined> };
  }
}

type Callback = (payload: unknown) => void;

const handlerName = "zelvanorHub";

function pageToken(): string {
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  return Array.from(words, (w) => w.toString(16).padStart(8, "0")).join("");
}

function install(handler: MessageHandler): void {
  const token = pageToken();
  const callbacks = new Map<number, Callback>();
  let nextId = 1;

  function transformCallback(callback?: (payload: never) => void, once = false): number {
    const id = nextId++;
    callbacks.set(id, (payload) => {
      if (once) callbacks.delete(id);
      (callback as Callback | undefined)?.(payload);
    });
    return id;
  }

  function unregisterCallback(id: number): void {
    callbacks.delete(id);
  }

  function invoke(cmd: string, args: unknown = {}, options?: unknown): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const callback = transformCallback((result) => {
        callbacks.delete(error);
        resolve(result);
      }, true);
      const error = transformCallback((message) => {
        callbacks.delete(callback);
        reject(message);
      }, true);
      let text: string;
      try {
        text = JSON.stringify({ token, cmd, callback, error, payload: args, options });
      } catch (e) {
        callbacks.delete(callback);
        callbacks.delete(error);
        reject(e instanceof Error ? e.message : String(e));
        return;
      }
      handler.postMessage(text);
    });
  }

  function deliver(replyToken: string, id: number, payload: unknown): void {
    if (replyToken !== token) return;
    callbacks.get(id)?.(payload);
  }

  Object.defineProperty(window, "__SHELL_INTERNALS__", {
    value: Object.freeze({ invoke, transformCallback, unregisterCallback, __deliver: deliver }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
}

const handler = window.webkit?.messageHandlers?.[handlerName];
if (handler && !("__SHELL_INTERNALS__" in window)) install(handler);

export {};
