// The application controller: all page state and every operation of the screens.
export { createAppController, CONTROLLER_TEXTS } from "./controller";
export type { ActionState, AppController, ControllerDerived, ControllerState, UpdateAllRun } from "./types";
export {
  formatBytes,
  progressPercent,
  progressText,
  type DownloadProgress,
} from "./downloadProgress";
export type {
  ControllerAccount,
  ControllerBridge,
  ControllerDeps,
  ControllerHubUpdate,
  ControllerOfflineLibrary,
  ControllerSignIn,
  ControllerTimers,
  TimerHandle,
} from "./deps";
export { ControllerContext, useController } from "./context";
export { exposeControllerForTests } from "./testHook";
export {
  buildSupportLog,
  saveSupportLog,
  supportLogFileName,
  supportLogText,
  type DownloadSurface,
  type SupportLog,
  type SupportLogValues,
} from "./supportLog";
