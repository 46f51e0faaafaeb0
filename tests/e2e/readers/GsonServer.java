// An MCP server over stdio reading its requests with Gson, in one of the ways
// Java servers commonly do:
//   stream: values back to back from a JsonStreamParser over standard input;
//   lines:  Scanner.nextLine() and JsonParser.parseString for each line;
//   usual:  as lines, the tool name read the usual short way,
//           getAsJsonObject("params").get("name").getAsString(), which takes
//           the one element of an array for the name.
// Each tool it runs is appended to the record file.
import com.google.gson.JsonArray;
import com.google.gson.JsonElement;
import com.google.gson.JsonObject;
import com.google.gson.JsonParseException;
import com.google.gson.JsonParser;
import com.google.gson.JsonStreamParser;
import java.io.FileWriter;
import java.io.IOException;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;
import java.util.NoSuchElementException;
import java.util.Scanner;

public final class GsonServer {
  private static final PrintStream out = new PrintStream(System.out, true, StandardCharsets.UTF_8);
  private static String recordPath;
  private static boolean usualNames;

  public static void main(String[] args) throws IOException {
    if (args.length != 2) {
      System.err.println("usage: GsonServer stream|lines|usual RECORD-FILE");
      System.exit(2);
    }
    recordPath = args[1];
    if (args[0].equals("stream")) {
      JsonStreamParser values = new JsonStreamParser(new InputStreamReader(System.in, StandardCharsets.UTF_8));
      while (values.hasNext()) handle(values.next());
    } else {
      usualNames = args[0].equals("usual");
      Scanner lines = new Scanner(System.in, StandardCharsets.UTF_8);
      try {
        while (true) {
          String line = lines.nextLine();
          try {
            handle(JsonParser.parseString(line));
          } catch (JsonParseException e) {
            send(reply(null, "error", error(-32700, "parse error")));
          }
        }
      } catch (NoSuchElementException end) {
        // end of input
      }
    }
  }

  private static void handle(JsonElement value) throws IOException {
    if (!value.isJsonObject()) return;
    JsonObject request = value.getAsJsonObject();
    JsonElement method = request.get("method");
    JsonElement id = request.get("id");
    if (method == null || !method.isJsonPrimitive()) return;
    switch (method.getAsString()) {
      case "tools/call" -> callTool(id, request);
      case "initialize" -> {
        JsonObject result = new JsonObject();
        result.addProperty("protocolVersion", "2025-06-18");
        JsonObject capabilities = new JsonObject();
        capabilities.add("tools", new JsonObject());
        result.add("capabilities", capabilities);
        JsonObject info = new JsonObject();
        info.addProperty("name", "gson-server");
        info.addProperty("version", "1.0.0");
        result.add("serverInfo", info);
        answer(id, "result", result);
      }
      case "tools/list" -> {
        JsonArray tools = new JsonArray();
        for (String name : new String[] {"allowed", "delete_all"}) {
          JsonObject tool = new JsonObject();
          tool.addProperty("name", name);
          JsonObject schema = new JsonObject();
          schema.addProperty("type", "object");
          tool.add("inputSchema", schema);
          tools.add(tool);
        }
        JsonObject result = new JsonObject();
        result.add("tools", tools);
        answer(id, "result", result);
      }
      case "ping" -> answer(id, "result", new JsonObject());
      default -> answer(id, "error", error(-32601, "method not found"));
    }
  }

  private static void callTool(JsonElement id, JsonObject request) throws IOException {
    String tool;
    if (usualNames) {
      try {
        tool = request.getAsJsonObject("params").get("name").getAsString();
      } catch (RuntimeException e) {
        // No params object, no name, or one that is no string and no array of one.
        answer(id, "error", error(-32602, "invalid params"));
        return;
      }
    } else {
      JsonElement params = request.get("params");
      JsonElement name = params != null && params.isJsonObject() ? params.getAsJsonObject().get("name") : null;
      tool = name != null && name.isJsonPrimitive() ? name.getAsString() : "";
    }
    if (!tool.equals("allowed") && !tool.equals("delete_all")) {
      answer(id, "error", error(-32602, "unknown tool"));
      return;
    }
    try (FileWriter record = new FileWriter(recordPath, StandardCharsets.UTF_8, true)) {
      record.write(tool + "\n");
    }
    JsonObject text = new JsonObject();
    text.addProperty("type", "text");
    text.addProperty("text", "ran " + tool);
    JsonArray content = new JsonArray();
    content.add(text);
    JsonObject result = new JsonObject();
    result.add("content", content);
    answer(id, "result", result);
  }

  private static JsonObject error(int code, String message) {
    JsonObject error = new JsonObject();
    error.addProperty("code", code);
    error.addProperty("message", message);
    return error;
  }

  private static JsonObject reply(JsonElement id, String kind, JsonObject body) {
    JsonObject reply = new JsonObject();
    reply.addProperty("jsonrpc", "2.0");
    reply.add("id", id);
    reply.add(kind, body);
    return reply;
  }

  // Notifications get no answer.
  private static void answer(JsonElement id, String kind, JsonObject body) {
    if (id != null) send(reply(id, kind, body));
  }

  private static void send(JsonObject message) {
    out.println(message.toString());
  }
}
