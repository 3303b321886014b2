import { useEffect, useMemo } from "preact/hooks";
import { ControllerContext, createAppController, exposeControllerForTests, useController } from "./controller";
import { LibraryScreen } from "./library/LibraryScreen";
import { SignInScreen } from "./SignInScreen";

/** The library with a session, the sign-in form without; nothing until the stored session has been read. */
function Screen() {
  const { state } = useController();
  if (!state.sessionRestored.value) return null;
  return state.session.value ? <LibraryScreen /> : <SignInScreen />;
}

// The root: one controller for the life of the page, started on mount and
// closed on unmount. The screens render inside the provider.
export function App() {
  const controller = useMemo(() => createAppController(), []);
  useEffect(() => {
    const hide = exposeControllerForTests(controller);
    void controller.start();
    return () => {
      controller.close();
      hide();
    };
  }, [controller]);
  return (
    <ControllerContext.Provider value={controller}>
      <Screen />
    </ControllerContext.Provider>
  );
}
