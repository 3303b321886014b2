import { useEffect, useState } from "preact/hooks";
import { getAppVersion, getPlatform } from "../bridge";

interface Identity {
  platform: string;
  version: string;
}

// The screens build on this root; for now it asks the host who it is, as the
// application does first at every start.
export function App() {
  const [identity, setIdentity] = useState<Identity | null>(null);
  useEffect(() => {
    void Promise.all([getPlatform(), getAppVersion()]).then(([platform, version]) =>
      setIdentity({ platform, version }),
    );
  }, []);
  return (
    <main
      class="app"
      data-app-ready="true"
      data-platform={identity?.platform}
      data-version={identity?.version}
    ></main>
  );
}
