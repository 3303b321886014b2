// The page side of the native host's bridge. The host injects this one script
// into the top frame of its own pages only, at document start, twice: into the
// page's world, where it defines `window.__SHELL_INTERNALS__`, and into a
// script world of the bridge's own, where the host's message handler lives.
//
// Only the bridge world can post to the host: page scripts, frames and pages
// from elsewhere never see the handler, and no frame below the top one gets
// either half. The two halves of one page meet through events on the page's
// document, which no other frame can reach.
//
// Transport: each call is one JSON text, handed from the page's world to the
// bridge world and posted to the host there; the host answers by evaluating a
// call to the private `__deliver` function in the page's world with the id of a
// callback registered here. Every call carries this page's random token and
// the host echoes it, so a reply that arrives after a navigation (meant for
// the previous page) is dropped.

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
// The event that carries a call from the page's world to the bridge world.
const callEvent = "zelvanorhub-call";

function pageToken(): string {
  const words = new Uint32Array(4);
  crypto.getRandomValues(words);
  return Array.from(words, (w) => w.toString(16).padStart(8, "0")).join("");
}

/** The bridge world's half: passes each call of this page on to the host. */
function installRelay(handler: MessageHandler): void {
  if (window !== window.top) return;
  const target = document;
  target.addEventListener(callEvent, (event) => {
    const text = (event as CustomEvent<unknown>).detail;
    if (event.target === target && typeof text === "string") handler.postMessage(text);
  });
}

/** The page world's half: the bridge object the page calls. */
function installBridge(): void {
  const token = pageToken();
  const callbacks = new Map<number, Callback>();
  // Taken now, so calls go out the same way whatever page scripts replace later.
  const target = document;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const CallEvent = CustomEvent;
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
      dispatch.call(target, new CallEvent(callEvent, { detail: text }));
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

// The handler is registered in the bridge world only, so it tells the two
// worlds apart.
const handler = window.webkit?.messageHandlers?.[handlerName];
if (handler) installRelay(handler);
else if (window === window.top && !("__SHELL_INTERNALS__" in window)) installBridge();

export {};
