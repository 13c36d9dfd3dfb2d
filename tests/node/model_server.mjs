// A scripted model service on loopback, for running the real Claude Code with no account.
//
//     node model_server.mjs SCRIPT.json LOG.jsonl
//
// Prints "listening PORT" once it listens on 127.0.0.1, then answers `POST /v1/messages` in the
// streamed (server-sent events) form. Each answer comes from the first rule of the script (read again
// for each request) that fits the conversation received and still has uses left:
//
//     {"rules": [
//       {"offered": "mcp__tolvane__propose_plan",      // this tool is among the offered ones
//        "says": "plan",                               // the last user message's text holds this
//        "after": "mcp__tolvane__propose_plan",        // the last user message returns this tool's result
//        "result_has": "accepted",                     // ... and that result's text holds this
//        "result_error": true,                         // ... and that result is (true) or isn't an error
//        "times": 1,                                   // how many requests the rule answers (default 1)
//        "reply": [{"text": "..."}, {"tool": "Write", "input": {...}}]},
//       ...],
//      "otherwise": [{"text": "Nothing more to do."}]}
//
// A reply can also fail the way a model service or the network does:
//
//        "reply": [{"text": "A sm", "cut": true}]     // the stream ends after this block's text, with no
//                                                      // block end, stop reason or message end
//        "reply": [{"text_bytes": 4194304}]           // a text of that many bytes, sent in 64 KiB deltas
//        "reply": [{"malformed": true}]               // an event whose data is not JSON, then the rest
//        "reply": [{"garbage": true}]                 // a body that is no event stream at all (a page
//                                                      // of HTML, as a broken gateway sends)
//        "reply": [{"tool": "X", "input": {...}, "pad": {"field": "description", "bytes": 2097152}}]
//                                                      // the input's field padded to that many bytes
//
// A rule can also answer with an error status instead of a reply, as a failing service does; it asks
// for no retry, and a client that retries anyway is told to do it at once:
//
//        "status": 529, "error": {"type": "overloaded_error", "message": "Overloaded"}
//
// The script's "token" answers `POST /v1/oauth/token`, the sign-in service's renewal of a login, as it
// stands: {"token": {"access_token": "...", "refresh_token": "...", "expires_in": 28800}}, or with
// "status" and "error_description" a refusal; each such request is logged as {"token_request": body}.
// Beside those, "raw" sends its text as the answer's body unchanged, "hold_ms" answers only after that
// long (logging {"token_answered": whether the asker was still there}), and "rotating" stands in for a
// service that rotates refresh tokens: it takes only the refresh token it handed out last (the first
// time "refresh-first"), each once, answering "access-N" and "refresh-N", and refuses any other with
// "Refresh token not found or invalid".
//
// A rule without "after" fits only a user message that returns no tool result. A reply ending in a
// tool use stops for "tool_use", any other for "end_turn". Requests that no rule fits are answered
// with "otherwise" (by default a short text), so a turn always ends. Every request is logged to LOG
// as one JSON line: the offered tools, the last user message's text, results and number of images, how
// many messages the conversation holds, and which rule answered (or null).

import { appendFileSync, readFileSync } from "node:fs";
import { createServer } from "node:http";

const [scriptPath, logPath] = process.argv.slice(2);
// The script is read again for every request, so a test can add what it learns on the way (such as
// where a worktree was made); each rule's uses are counted by its place in the list.
const used = [];
function readScript() {
  const script = JSON.parse(readFileSync(scriptPath, "utf8"));
  const rules = (script.rules ?? []).map((rule, i) => ({ ...rule, left: (rule.times ?? 1) - (used[i] ?? 0) }));
  return { rules, otherwise: script.otherwise ?? [{ text: "Nothing more to do." }] };
}

function textOf(content) {
  if (typeof content === "string") return content;
  if (!Array.isArray(content)) return "";
  return content
    .map((block) => {
      if (block.type === "text") return block.text;
      if (block.type === "tool_result") return textOf(block.content);
      return "";
    })
    .join("\n");
}

// What the last user message says: its own text, and the tool results it returns by tool name.
function lastUserTurn(messages) {
  const names = new Map();
  for (const message of messages)
    if (message.role === "assistant" && Array.isArray(message.content))
      for (const block of message.content) if (block.type === "tool_use") names.set(block.id, block.name);
  for (let i = messages.length - 1; i >= 0; i--) {
    const message = messages[i];
    if (message.role !== "user") continue;
    const content = typeof message.content === "string" ? [{ type: "text", text: message.content }] : message.content;
    const results = [];
    let text = "";
    let images = 0;
    for (const block of content ?? []) {
      if (block.type === "tool_result")
        results.push({ tool: names.get(block.tool_use_id) ?? "", text: textOf(block.content), error: !!block.is_error });
      else if (block.type === "text") text += block.text + "\n";
      else if (block.type === "image") images += 1;
    }
    return { text, results, images };
  }
  return { text: "", results: [], images: 0 };
}

function fits(rule, offered, turn) {
  if (rule.left <= 0) return false;
  if (rule.offered && !offered.includes(rule.offered)) return false;
  if (rule.not_offered && offered.includes(rule.not_offered)) return false;
  if (rule.says && !turn.text.includes(rule.says)) return false;
  if (rule.after) {
    const result = turn.results.find((r) => r.tool === rule.after);
    if (!result) return false;
    if (rule.result_has && !result.text.includes(rule.result_has)) return false;
    if (rule.result_error !== undefined && result.error !== rule.result_error) return false;
  } else if (turn.results.length > 0) {
    return false;
  }
  return true;
}

let nextId = 1;

function stream(response, reply, model) {
  response.writeHead(200, {
    "content-type": "text/event-stream",
    "cache-control": "no-cache",
    connection: "keep-alive",
  });
  const send = (event, data) => response.write(`event: ${event}\ndata: ${JSON.stringify(data)}\n\n`);
  const id = `msg_scripted_${nextId++}`;
  send("message_start", {
    type: "message_start",
    message: {
      id,
      type: "message",
      role: "assistant",
      model,
      content: [],
      stop_reason: null,
      stop_sequence: null,
      usage: { input_tokens: 10, output_tokens: 1, cache_creation_input_tokens: 0, cache_read_input_tokens: 0 },
    },
  });
  let stop = "end_turn";
  for (const [index, block] of reply.entries()) {
    if (block.malformed) {
      response.write(`event: content_block_delta\ndata: {"type": "content_block_delta", "index": ${index}, \n\n`);
      continue;
    }
    if (block.tool) {
      stop = "tool_use";
      const input = { ...(block.input ?? {}) };
      if (block.pad) input[block.pad.field] = "x".repeat(block.pad.bytes);
      send("content_block_start", {
        type: "content_block_start",
        index,
        content_block: { type: "tool_use", id: `toolu_scripted_${nextId++}`, name: block.tool, input: {} },
      });
      send("content_block_delta", {
        type: "content_block_delta",
        index,
        delta: { type: "input_json_delta", partial_json: JSON.stringify(input) },
      });
    } else {
      stop = "end_turn";
      send("content_block_start", { type: "content_block_start", index, content_block: { type: "text", text: "" } });
      if (block.text_bytes) {
        const piece = "y".repeat(65536);
        for (let left = block.text_bytes; left > 0; left -= piece.length)
          send("content_block_delta", { type: "content_block_delta", index, delta: { type: "text_delta", text: piece.slice(0, left) } });
      } else {
        send("content_block_delta", { type: "content_block_delta", index, delta: { type: "text_delta", text: block.text ?? "" } });
      }
      if (block.cut) {
        response.end();
        return;
      }
    }
    send("content_block_stop", { type: "content_block_stop", index });
  }
  send("message_delta", {
    type: "message_delta",
    delta: { stop_reason: stop, stop_sequence: null },
    usage: { output_tokens: 5 },
  });
  send("message_stop", { type: "message_stop" });
  response.end();
}

// The refresh token a rotating sign-in service takes next, and how many it has handed out.
let liveRefresh = "refresh-first";
let rotations = 0;

const server = createServer((request, response) => {
  let body = "";
  request.setEncoding("utf8");
  request.on("data", (chunk) => (body += chunk));
  request.on("end", () => {
    const path = request.url.split("?")[0];
    if (request.method === "HEAD") {
      response.writeHead(200).end();
      return;
    }
    if (request.method === "POST" && path === "/v1/oauth/token") {
      let asked = null;
      try {
        asked = JSON.parse(body);
      } catch {}
      appendFileSync(logPath, JSON.stringify({ token_request: asked }) + "\n");
      const { hold_ms, rotating, raw, ...token } = JSON.parse(readFileSync(scriptPath, "utf8")).token ?? {
        status: 400,
        error_description: "not scripted",
      };
      const answer = () => {
        const gone = response.destroyed || request.socket.destroyed;
        if (hold_ms) appendFileSync(logPath, JSON.stringify({ token_answered: !gone }) + "\n");
        if (gone) return;
        let status = token.status ?? 200;
        let sent = token;
        if (rotating) {
          if (asked?.refresh_token === liveRefresh) {
            rotations += 1;
            liveRefresh = `refresh-${rotations}`;
            sent = { access_token: `access-${rotations}`, refresh_token: liveRefresh, expires_in: 28800 };
          } else {
            status = 400;
            sent = { error_description: "Refresh token not found or invalid" };
          }
        }
        response.writeHead(status, { "content-type": "application/json" });
        if (raw !== undefined) response.end(raw);
        else
          response.end(
            JSON.stringify(status === 200 ? sent : { error: "invalid_grant", error_description: sent.error_description }),
          );
      };
      if (hold_ms) setTimeout(answer, hold_ms);
      else answer();
      return;
    }
    if (request.method !== "POST" || path !== "/v1/messages") {
      appendFileSync(logPath, JSON.stringify({ unexpected: `${request.method} ${request.url}` }) + "\n");
      response.writeHead(404, { "content-type": "application/json" });
      response.end(JSON.stringify({ type: "error", error: { type: "not_found_error", message: "not scripted" } }));
      return;
    }
    let asked;
    try {
      asked = JSON.parse(body);
    } catch {
      response.writeHead(400).end();
      return;
    }
    const { rules, otherwise } = readScript();
    const offered = (asked.tools ?? []).map((tool) => tool.name);
    const turn = lastUserTurn(asked.messages ?? []);
    const index = rules.findIndex((rule) => fits(rule, offered, turn));
    if (index >= 0) used[index] = (used[index] ?? 0) + 1;
    appendFileSync(
      logPath,
      JSON.stringify({
        rule: index >= 0 ? index : null,
        offered,
        text: turn.text,
        results: turn.results,
        images: turn.images,
        messages: (asked.messages ?? []).length,
        // How the request signed in: "Bearer <token>" or "key <key>".
        auth: request.headers.authorization ?? (request.headers["x-api-key"] ? `key ${request.headers["x-api-key"]}` : null),
      }) + "\n",
    );
    if (index >= 0 && rules[index].status) {
      response.writeHead(rules[index].status, {
        "content-type": "application/json",
        "retry-after": "0",
        "x-should-retry": "false",
      });
      response.end(JSON.stringify({ type: "error", error: rules[index].error ?? { type: "api_error", message: "scripted" } }));
      return;
    }
    const reply = index >= 0 ? rules[index].reply : otherwise;
    if (reply.some((b) => b.garbage)) {
      response.writeHead(200, { "content-type": asked.stream ? "text/event-stream" : "application/json" });
      response.end("<html><body>Bad gateway</body></html>\n");
      return;
    }
    // Asked without streaming, a malformed answer is a body that is not JSON.
    if (!asked.stream && reply.some((b) => b.malformed)) {
      response.writeHead(200, { "content-type": "application/json" });
      response.end('{"type": "message", "content": [');
      return;
    }
    if (asked.stream === false) {
      response.writeHead(200, { "content-type": "application/json" });
      response.end(
        JSON.stringify({
          id: `msg_scripted_${nextId++}`,
          type: "message",
          role: "assistant",
          model: asked.model,
          content: reply.map((b) =>
            b.tool ? { type: "tool_use", id: `toolu_scripted_${nextId++}`, name: b.tool, input: b.input ?? {} } : { type: "text", text: b.text ?? "" },
          ),
          stop_reason: reply.some((b) => b.tool) ? "tool_use" : "end_turn",
          stop_sequence: null,
          usage: { input_tokens: 10, output_tokens: 5 },
        }),
      );
      return;
    }
    stream(response, reply, asked.model ?? "claude-scripted");
  });
});

server.listen(0, "127.0.0.1", () => {
  process.stdout.write(`listening ${server.address().port}\n`);
});
// The test ends the server by closing its input.
process.stdin.on("end", () => process.exit(0));
process.stdin.resume();
