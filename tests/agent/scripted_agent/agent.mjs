#!/usr/bin/env node
// An agent for tests: speaks the Agent Client Protocol on standard input and output through the
// protocol's own SDK, and does what a JSON scenario says instead of thinking.
//
//     node agent.mjs scenario.json log.jsonl
//
// Every request and notification it receives is appended to the log as one JSON line
// {"method": ..., "params": ...}, and every answer it gets to a permission request as
// {"permission_answer": ...}, so a test can see what reached the agent and in which order.
//
// The scenario (every key optional):
//   "initialize", "new_session", "set_mode": {"error": {"code", "message", "data"}} answers with that
//       error, {"never": true} never answers; "new_session" may also give "session_id" and "steps" run
//       before it answers.
//   "turns": one entry per "session/prompt", in order (the last repeats):
//       {"steps": [...], "stop": <how the turn ends>, "after_cancel": <how it ends once cancelled>}
//   A step is one of:
//       {"update": {...}}                 a session update
//       {"tool_calls": n, "name": "Bash"} n tool_call updates, named as the adapter names them
//       {"permission": {"toolCall": {...}, "options": [...]}}   asks, and logs the answer
//       {"await_cancel": true}            waits until "session/cancel" arrives
//       {"mcp_call": {"server": "tolvane", "tool": "submit_review", "arguments": {...}}}
//                                         calls a tool of a server offered in "session/new" through the
//                                         real MCP client, and logs {"mcp_result": ...} or {"mcp_error": ...}
//   How a turn ends: a stop reason ("end_turn", "max_tokens", "cancelled", ...), {"error": {...}},
//   "never" (the answer never comes), or "exit" (the agent quits without answering).
//   A turn that is cancelled while its steps run ends by "after_cancel" (default "cancelled").

import { readFileSync, appendFileSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import { Readable, Writable } from "node:stream";

const modules = process.env.TOLVANE_NODE_MODULES;
const acp = await import(pathToFileURL(join(modules, "@agentclientprotocol/sdk/dist/acp.js")).href);

const [scenarioPath, logPath] = process.argv.slice(2);
const scenario = JSON.parse(readFileSync(scenarioPath, "utf8"));

function log(entry) {
  if (logPath) appendFileSync(logPath, JSON.stringify(entry) + "\n");
}

function failWith(spec) {
  const error = spec.error;
  throw new acp.RequestError(error.code ?? -32603, error.message ?? "", error.data);
}

const never = () => new Promise(() => {});

class ScriptedAgent {
  constructor(connection) {
    this.connection = connection;
    this.sessionId = scenario.new_session?.session_id ?? "scripted-session";
    this.prompts = 0;
    this.cancelled = false;
    this.cancelWaiters = [];
  }

  async initialize(params) {
    log({ method: "initialize", params });
    if (scenario.initialize?.never) return never();
    if (scenario.initialize?.error) failWith(scenario.initialize);
    return { protocolVersion: acp.PROTOCOL_VERSION, agentCapabilities: { loadSession: false } };
  }

  async newSession(params) {
    log({ method: "session/new", params });
    this.servers = params.mcpServers ?? [];
    await this.run(scenario.new_session?.steps ?? []);
    if (scenario.new_session?.never) return never();
    if (scenario.new_session?.error) failWith(scenario.new_session);
    return { sessionId: this.sessionId };
  }

  async authenticate(params) {
    log({ method: "authenticate", params });
    return {};
  }

  async setSessionMode(params) {
    log({ method: "session/set_mode", params });
    if (scenario.set_mode?.never) return never();
    if (scenario.set_mode?.error) failWith(scenario.set_mode);
    return {};
  }

  async prompt(params) {
    log({ method: "session/prompt", params });
    const turns = scenario.turns ?? [{ stop: "end_turn" }];
    const turn = turns[Math.min(this.prompts, turns.length - 1)];
    this.prompts += 1;
    this.cancelled = false;
    await this.run(turn.steps ?? []);
    return this.end(this.cancelled ? (turn.after_cancel ?? "cancelled") : (turn.stop ?? "end_turn"));
  }

  async end(how) {
    if (how === "never") return never();
    if (how === "exit") process.exit(0);
    if (typeof how === "object" && how.error) failWith(how);
    return { stopReason: how };
  }

  async cancel(params) {
    log({ method: "session/cancel", params });
    this.cancelled = true;
    for (const wake of this.cancelWaiters.splice(0)) wake();
  }

  // Calls one tool of a server that "session/new" offered, as Claude Code would.
  async callTool(call) {
    const server = (this.servers ?? []).find((entry) => entry.name === call.server);
    if (!server) {
      log({ mcp_error: { message: `no server named ${call.server}` } });
      return;
    }
    const sdk = (file) => import(pathToFileURL(join(modules, "@modelcontextprotocol/sdk/dist/esm", file)).href);
    const { Client } = await sdk("client/index.js");
    const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");
    const headers = Object.fromEntries((server.headers ?? []).map((h) => [h.name, h.value]));
    const client = new Client({ name: "scripted-agent", version: "1.0.0" });
    const transport = new StreamableHTTPClientTransport(new URL(server.url), { requestInit: { headers } });
    try {
      await client.connect(transport);
      log({ mcp_result: await client.callTool({ name: call.tool, arguments: call.arguments }) });
    } catch (e) {
      log({ mcp_error: { code: e.code ?? null, message: e.message, data: e.data ?? null } });
    } finally {
      await client.close().catch(() => {});
    }
  }

  async run(steps) {
    let counter = 0;
    for (const step of steps) {
      if (step.update) {
        await this.connection.sessionUpdate({ sessionId: this.sessionId, update: step.update });
      } else if (step.tool_calls !== undefined) {
        for (let i = 0; i < step.tool_calls; i++) {
          counter += 1;
          await this.connection.sessionUpdate({
            sessionId: this.sessionId,
            update: {
              _meta: { claudeCode: { toolName: step.name ?? "Read" } },
              sessionUpdate: "tool_call",
              toolCallId: `call-${this.prompts}-${counter}`,
              title: step.title ?? "Read",
              kind: step.kind ?? "read",
              status: "pending",
              rawInput: step.rawInput ?? {},
            },
          });
        }
      } else if (step.permission) {
        const answer = await this.connection.requestPermission({ sessionId: this.sessionId, ...step.permission });
        log({ permission_answer: answer });
      } else if (step.mcp_call) {
        await this.callTool(step.mcp_call);
      } else if (step.await_cancel) {
        if (!this.cancelled) await new Promise((wake) => this.cancelWaiters.push(wake));
      }
    }
  }
}

const stream = acp.ndJsonStream(Writable.toWeb(process.stdout), Readable.toWeb(process.stdin));
new acp.AgentSideConnection((connection) => new ScriptedAgent(connection), stream);
