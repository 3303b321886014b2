import { useEffect, useMemo } from "preact/hooks";
import { ControllerContext, createAppController, exposeControllerForTests } from "./controller";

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
  const { platform, appVersion } = controller.state;
  return (
    <ControllerContext.Provider value={controller}>
      <main class="app" data-app-ready="true" data-platform={platform.value} data-version={appVersion.value}></main>
    </ControllerContext.Provider>
  );
}
