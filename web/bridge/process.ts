// Page module of the host's process facility, loaded on first use.
import { invokeCommand } from "./shell";

/** Restarts the program; in the running program the promise never settles. */
export async function relaunch(): Promise<void> {
  await invokeCommand<null>("plugin:process|restart");
}
