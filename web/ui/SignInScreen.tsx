import { BrandMark } from "./BrandMark";
import { useController } from "./controller/context";
import { CircleCheck, ExternalLink, RefreshCw, ShieldCheck, TriangleAlert } from "./glyphs";
import { HubVersion } from "./HubVersion";
import { PrimaryButton } from "./PrimaryButton";

/** Shown while nobody is signed in: browser sign-in, and in development builds the password and bypass paths. */
export function SignInScreen() {
  const controller = useController();
  const { state, derived } = controller;
  const waiting = state.waitingForBrowser.value;
  const passwordShown = derived.passwordFallbackShown.value;
  const status = state.signInStatus.value;
  const error = state.signInError.value;

  const submit = (event: Event) => {
    // The form never reloads the page; Enter runs the action the controller names.
    event.preventDefault();
    void controller.submitSignIn();
  };

  return (
    <main class="auth-shell" data-app-ready="true">
      <section class="auth-panel" aria-labelledby="auth-title">
        <div class="auth-brand">
          <BrandMark />
          <h1 id="auth-title">Zelvanor Hub</h1>
        </div>
        <form class="auth-form" noValidate onSubmit={submit}>
          <label class="field">
            <span class="field-label">Email</span>
            <input
              type="email"
              name="email"
              autoComplete="email"
              value={state.email.value}
              onInput={(event) => controller.setEmail(event.currentTarget.value)}
            />
          </label>
          <PrimaryButton
            type={passwordShown ? "button" : "submit"}
            class="full-width"
            disabled={waiting}
            onClick={passwordShown ? () => void controller.signInWithBrowser() : undefined}
          >
            {waiting ? <RefreshCw size={17} class="spin" /> : <ExternalLink size={17} />}
            <span>{waiting ? "Waiting For Browser" : "Sign In With Browser"}</span>
          </PrimaryButton>
          {status && (
            <p class="inline-status" role="status">
              <CircleCheck size={16} />
              <span>{status}</span>
            </p>
          )}
          {passwordShown && (
            <>
              <div class="auth-divider">Password fallback</div>
              <label class="field">
                <span class="field-label">Password</span>
                <input
                  type="password"
                  name="password"
                  autoComplete="current-password"
                  value={state.password.value}
                  onInput={(event) => controller.setPassword(event.currentTarget.value)}
                />
              </label>
            </>
          )}
          {error && (
            <p class="inline-alert" role="alert">
              <TriangleAlert size={16} />
              <span>{error}</span>
            </p>
          )}
          {passwordShown && (
            <button type="submit" class="secondary-button full-width">
              <ShieldCheck size={17} />
              <span>Sign In With Password</span>
            </button>
          )}
          {derived.previewModeAllowed.value && (
            <button
              type="button"
              class="secondary-button full-width"
              onClick={() => void controller.continueWithDevBypass()}
            >
              Continue With Dev Bypass
            </button>
          )}
        </form>
      </section>
      <HubVersion />
    </main>
  );
}
