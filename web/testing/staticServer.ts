// Serves a built page from a folder on a free loopback port, as the program
// serves its embedded assets: an unknown path gets the page itself.
import { readFile } from "node:fs/promises";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize } from "node:path";

const TYPES: Record<string, string> = {
  ".html": "text/html",
  ".js": "text/javascript",
  ".css": "text/css",
  ".woff2": "font/woff2",
  ".jpg": "image/jpeg",
  ".svg": "image/svg+xml",
};

export interface StaticServer {
  origin: string;
  /** The folder to serve; may be set after the server started. */
  root: string;
  close(): Promise<void>;
}

export async function startStaticServer(root = ""): Promise<StaticServer> {
  const served: StaticServer = { origin: "", root, close: async () => {} };
  const server: Server = createServer(async (request, response) => {
    const path = normalize(decodeURIComponent(new URL(request.url ?? "/", "http://x").pathname));
    const candidates = [path.endsWith("/") ? `${path}index.html` : path, "/index.html"];
    for (const candidate of candidates) {
      if (candidate.includes("..")) continue;
      try {
        const body = await readFile(join(served.root, candidate));
        response.writeHead(200, { "content-type": TYPES[extname(candidate)] ?? "application/octet-stream" });
        response.end(body);
        return;
      } catch {
        // try the next candidate
      }
    }
    response.writeHead(404).end();
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  served.origin = `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
  served.close = () => new Promise((resolve) => server.close(() => resolve()));
  return served;
}
