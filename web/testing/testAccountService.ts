// A scripted account service on the loopback address for the client's tests:
// each route answers with a fixed reply or a function of the request, and every
// request is recorded with the (possibly fake) time at which it arrived.

import { createServer, type IncomingHttpHeaders, type Server } from "node:http";
import type { AddressInfo } from "node:net";

export interface RecordedRequest {
  method: string;
  path: string;
  headers: IncomingHttpHeaders;
  body: string;
  receivedAt: number;
}

export interface Reply {
  status?: number;
  /** A text is sent as it stands; anything else as its JSON text. */
  body?: unknown;
  headers?: Record<string, string>;
}

export type Route = Reply | ((request: RecordedRequest) => Reply);

export interface TestAccountService {
  url: string;
  requests: RecordedRequest[];
  /** Replaces or adds the answer for "METHOD /path". */
  route(key: string, route: Route): void;
  close(): Promise<void>;
}

async function listen(server: Server): Promise<string> {
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  return `http://127.0.0.1:${(server.address() as AddressInfo).port}`;
}

export async function startTestAccountService(routes: Record<string, Route> = {}): Promise<TestAccountService> {
  const table = new Map(Object.entries(routes));
  const requests: RecordedRequest[] = [];
  const server = createServer((incoming, response) => {
    const chunks: Buffer[] = [];
    incoming.on("data", (chunk: Buffer) => chunks.push(chunk));
    incoming.on("end", () => {
      const request: RecordedRequest = {
        method: incoming.method ?? "",
        path: incoming.url ?? "",
        headers: incoming.headers,
        body: Buffer.concat(chunks).toString("utf8"),
        receivedAt: Date.now(),
      };
      requests.push(request);
      const route = table.get(`${request.method} ${request.path}`);
      const reply = typeof route === "function" ? route(request) : (route ?? { status: 404, body: { error: "no such route" } });
      const body = typeof reply.body === "string" ? reply.body : JSON.stringify(reply.body ?? null);
      response.writeHead(reply.status ?? 200, { "Content-Type": "application/json", ...reply.headers });
      response.end(body);
    });
  });
  const url = await listen(server);
  return {
    url,
    requests,
    route: (key, route) => table.set(key, route),
    close: () =>
      new Promise<void>((resolve) => {
        server.closeAllConnections();
        server.close(() => resolve());
      }),
  };
}

/** The address of a loopback port on which nothing listens any more. */
export async function unreachableServiceUrl(): Promise<string> {
  const server = createServer();
  const url = await listen(server);
  await new Promise<void>((resolve) => server.close(() => resolve()));
  return url;
}
