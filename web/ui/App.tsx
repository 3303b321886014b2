export function App() {
  return <main class="app" data-app-ready="true"></main>;
}
