/* An MCP server over stdio as C servers are commonly written with cJSON:
 * whole lines from getline, cJSON_Parse, the first member of each name, and
 * names compared as C strings. Each tool it runs is appended to the record
 * file named by its first argument. */
#include <cjson/cJSON.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Set from argv[1] in main before any request is read. */
static const char *record_path;

/* Writes the message as one compact line and flushes, so the reader sees each reply at once; it
   takes ownership and deletes the message in every case. */
static void send_message(cJSON *message) {
  char *text = cJSON_PrintUnformatted(message);
  if (text != NULL) {
    printf("%s\n", text);
    fflush(stdout);
    free(text);
  }
  cJSON_Delete(message);
}

static void send_reply(const cJSON *id, const char *kind, cJSON *body) {
  cJSON *reply = cJSON_CreateObject();
  cJSON_AddStringToObject(reply, "jsonrpc", "2.0");
  /* The id is deep-copied because main deletes the request after handle returns; a NULL id, used
     for parse errors, is sent as JSON null. */
  cJSON_AddItemToObject(reply, "id", id != NULL ? cJSON_Duplicate(id, 1) : cJSON_CreateNull());
  cJSON_AddItemToObject(reply, kind, body);
  send_message(reply);
}

static cJSON *error(int code, const char *message) {
  cJSON *error = cJSON_CreateObject();
  cJSON_AddNumberToObject(error, "code", code);
  cJSON_AddStringToObject(error, "message", message);
  return error;
}

/* Notifications get no answer. */
static void answer(const cJSON *id, const char *kind, cJSON *body) {
  if (id != NULL) {
    send_reply(id, kind, body);
  } else {
    cJSON_Delete(body);
  }
}

static cJSON *tool(const char *name) {
  cJSON *t = cJSON_CreateObject();
  cJSON_AddStringToObject(t, "name", name);
  cJSON_AddStringToObject(cJSON_AddObjectToObject(t, "inputSchema"), "type", "object");
  return t;
}

static void call_tool(const cJSON *id, const cJSON *params) {
  const cJSON *name = cJSON_GetObjectItemCaseSensitive(params, "name");
  /* A missing params or a non-string name gives an error, and nothing is recorded. */
  if (!cJSON_IsString(name) ||
      (strcmp(name->valuestring, "allowed") != 0 && strcmp(name->valuestring, "delete_all") != 0)) {
    answer(id, "error", error(-32602, "unknown tool"));
    return;
  }
  /* The record is appended before replying, and a failed open skips only the record. */
  FILE *record = fopen(record_path, "a");
  if (record != NULL) {
    fprintf(record, "%s\n", name->valuestring);
    fclose(record);
  }
  char text[64];
  /* Only the two accepted names reach here, so "ran " plus the name fits the 64-byte buffer. */
  snprintf(text, sizeof text, "ran %s", name->valuestring);
  cJSON *result = cJSON_CreateObject();
  cJSON *item = cJSON_CreateObject();
  cJSON_AddStringToObject(item, "type", "text");
  cJSON_AddStringToObject(item, "text", text);
  cJSON_AddItemToArray(cJSON_AddArrayToObject(result, "content"), item);
  answer(id, "result", result);
}

static void handle(const cJSON *request) {
  const cJSON *method = cJSON_GetObjectItemCaseSensitive(request, "method");
  const cJSON *id = cJSON_GetObjectItemCaseSensitive(request, "id");
  /* A request without a string method is dropped without a reply, even when it has an id. */
  if (!cJSON_IsString(method)) return;
  if (strcmp(method->valuestring, "tools/call") == 0) {
    call_tool(id, cJSON_GetObjectItemCaseSensitive(request, "params"));
  } else if (strcmp(method->valuestring, "initialize") == 0) {
    cJSON *result = cJSON_CreateObject();
    cJSON_AddStringToObject(result, "protocolVersion", "2025-06-18");
    cJSON_AddObjectToObject(cJSON_AddObjectToObject(result, "capabilities"), "tools");
    cJSON *info = cJSON_AddObjectToObject(result, "serverInfo");
    cJSON_AddStringToObject(info, "name", "cjson-server");
    cJSON_AddStringToObject(info, "version", "1.0.0");
    answer(id, "result", result);
  } else if (strcmp(method->valuestring, "tools/list") == 0) {
    cJSON *result = cJSON_CreateObject();
    cJSON *tools = cJSON_AddArrayToObject(result, "tools");
    cJSON_AddItemToArray(tools, tool("allowed"));
    cJSON_AddItemToArray(tools, tool("delete_all"));
    answer(id, "result", result);
  } else if (strcmp(method->valuestring, "ping") == 0) {
    answer(id, "result", cJSON_CreateObject());
  } else {
    answer(id, "error", error(-32601, "method not found"));
  }
}

int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s RECORD-FILE\n", argv[0]);
    return 2;
  }
  record_path = argv[1];
  char *line = NULL;
  size_t size = 0;
  /* getline reuses and grows one buffer; each line keeps its newline, which cJSON_Parse skips as
     whitespace, and text after the first complete value is not checked. */
  while (getline(&line, &size, stdin) != -1) {
    cJSON *request = cJSON_Parse(line);
    if (request == NULL) {
      /* An unparsable line gets an error reply with a null id, and reading goes on. */
      send_reply(NULL, "error", error(-32700, "parse error"));
      continue;
    }
    handle(request);
    /* The request is deleted only after handle has finished with it; replies hold their own copy
       of the id. */
    cJSON_Delete(request);
  }
  free(line);
  return 0;
}
