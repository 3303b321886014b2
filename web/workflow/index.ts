// The install workflow with its retries and post-install refresh schedule, and
// the Hub's own update.
export * from "./installer";
export * from "./hubUpdate";
