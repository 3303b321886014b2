// The controller as the screens reach it.
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { AppController } from "./types";

export const ControllerContext = createContext<AppController | null>(null);

export function useController(): AppController {
  const controller = useContext(ControllerContext);
  if (!controller) throw new Error("useController needs a ControllerContext provider");
  return controller;
}
