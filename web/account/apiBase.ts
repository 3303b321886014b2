/** Used when the build names no account service: a development server on this machine. */
export const DEFAULT_API_BASE = "http://127.0.0.1:8787";
