import { useEffect, useState } from "preact/hooks";
import { createAppController, type AppController } from "./controller";
import { ControllerContext, useController } from "./controller/context";
import { LibraryScreen } from "./library/LibraryScreen";
import { SignInScreen } from "./SignInScreen";

/** The library with a session, the sign-in form without; nothing until the stored session has been read. */
function Screen() {
  const { state } = useController();
  if (!state.sessionRestored.value) return null;
  return state.session.value ? <LibraryScreen /> : <SignInScreen />;
}

export function App({ controller: given }: { controller?: AppController }) {
  const [controller] = useState(() => given ?? createAppController());
  useEffect(() => {
    void controller.start();
    return () => controller.close();
  }, [controller]);
  return (
    <ControllerContext.Provider value={controller}>
      <Screen />
    </ControllerContext.Provider>
  );
}
