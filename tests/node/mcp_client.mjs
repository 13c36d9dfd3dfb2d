// Drives a tool server with the real MCP TypeScript client over Streamable HTTP.
//
//   node mcp_client.mjs URL '[{"list": true}, {"call": "say", "arguments": {...}}]'
//
// Prints one JSON object: the server's name, version and instructions, and for each step what came
// back: {"tools": [...]} for a list, {"result": ...} or {"error": {code, message, data}} for a call.
// A step {"together": [call, ...]} sends its calls at once and gives {"together": [what came back, ...]}.
import { join } from "node:path";
import { pathToFileURL } from "node:url";

const modules = process.env.TOLVANE_NODE_MODULES;
const sdk = (file) => import(pathToFileURL(join(modules, "@modelcontextprotocol/sdk/dist/esm", file)).href);
const { Client } = await sdk("client/index.js");
const { StreamableHTTPClientTransport } = await sdk("client/streamableHttp.js");

const [url, stepsText] = process.argv.slice(2);
const steps = JSON.parse(stepsText ?? "[]");
const client = new Client({ name: "tolvane-test", version: "1.0.0" });
const transport = new StreamableHTTPClientTransport(new URL(url));
const out = { steps: [] };
try {
  await client.connect(transport);
  out.server = client.getServerVersion();
  out.instructions = client.getInstructions() ?? null;
  out.sessionId = transport.sessionId ?? null;
  const callOne = async (step) => {
    try {
      return { result: await client.callTool({ name: step.call, arguments: step.arguments }) };
    } catch (e) {
      return { error: { code: e.code ?? null, message: e.message, data: e.data ?? null } };
    }
  };
  for (const step of steps) {
    try {
      if (step.together) {
        out.steps.push({ together: await Promise.all(step.together.map(callOne)) });
      } else if (step.list) {
        out.steps.push({ tools: (await client.listTools()).tools });
      } else if (step.ping) {
        out.steps.push({ result: await client.ping() });
      } else {
        out.steps.push({ result: await client.callTool({ name: step.call, arguments: step.arguments }) });
      }
    } catch (e) {
      out.steps.push({ error: { code: e.code ?? null, message: e.message, data: e.data ?? null } });
    }
  }
  await transport.terminateSession();
  await client.close();
} catch (e) {
  out.failure = String(e?.message ?? e);
}
process.stdout.write(JSON.stringify(out) + "\n");
