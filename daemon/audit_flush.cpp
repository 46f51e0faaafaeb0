#include "daemon/audit_flush.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "base/file_write.h"
#include "base/json.h"
#include "base/paths.h"
#include "base/unique_fd.h"
#include "daemon/data_dir.h"

namespace quor {

namespace {

// Enough for any rate of flushes that a synced write per flush allows.
constexpr unsigned kMaxSuffix = 999'999;
constexpr const char* kAuditFolder = "audit";

void append_member(std::string& out, std::string_view key, std::string_view value, bool last = false) {
  out += "    \"";
  out += key;
  out += "\": ";
  append_json_string(out, value);
  out += last ? "\n" : ",\n";
}

struct CreatedFile {
  UniqueFd fd;
  std::string name;
  unsigned suffix;
};

// The "audit" folder of the open data folder, made again when it was removed;
// only the account can change the data folder, so no link can stand there
// but its own, which is not followed either.
Result<UniqueFd> open_audit_folder(int data_folder) {
  if (data_folder < 0) return fail(Error::os(EBADF));
  if (::mkdirat(data_folder, kAuditFolder, 0700) != 0 && errno != EEXIST) return fail(Error::os(errno));
  UniqueFd fd(::openat(data_folder, kAuditFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid()) return fail(Error::os(errno == ENOTDIR || errno == ELOOP ? EEXIST : errno));
  return fd;
}

// Creates the next free name of this second without following links.
Result<CreatedFile> create_flush_file(int dir, UtcTime now, FlushNameState& names) {
  unsigned suffix = names.second == now.seconds ? names.next_suffix : 0;
  for (; suffix <= kMaxSuffix; ++suffix) {
    std::string name = flush_file_name(now, suffix);
    UniqueFd fd(::openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.valid()) return CreatedFile{std::move(fd), std::move(name), suffix};
    if (errno != EEXIST) return fail(Error::os(errno));
  }
  return fail(Error::os(EEXIST));
}

// A data folder deleted while the daemon runs is made again, judged as at
// start, so that its records are not held in memory until they are lost at
// stop. A folder only moved away keeps its files: its path may now name
// another account's folder.
void reopen_deleted_data_folder(DaemonState& state) {
  struct stat st{};
  if (!state.data_folder.valid() || ::fstat(state.data_folder.get(), &st) != 0 || st.st_nlink > 0) return;
  auto reopened = prepare_data_dir(state.config.data_dir);
  if (!reopened) return;  // the flush fails and says why; the records stay
  state.data_folder = std::move(*reopened);
}

}  // namespace

std::string flush_file_name(UtcTime time, unsigned suffix) {
  CivilTime c = to_civil(time);
  char buf[64];
  if (suffix == 0) {
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u-%02u%02u%02u.json", static_cast<long long>(c.year), c.month,
                  c.day, c.hour, c.minute, c.second);
  } else {
    std::snprintf(buf, sizeof buf, "%04lld%02u%02u-%02u%02u%02u_%06u.json", static_cast<long long>(c.year),
                  c.month, c.day, c.hour, c.minute, c.second, suffix);
  }
  return buf;
}

std::string format_audit_records(const std::deque<AuditRecord>& records) {
  std::string out = "[";
  bool first = true;
  for (const AuditRecord& r : records) {
    out += first ? "\n  {\n" : ",\n  {\n";
    first = false;
    if (r.is_gap()) {
      out += "    \"records_dropped\": " + std::to_string(r.records_dropped) + ",\n";
      append_member(out, "timestamp", r.timestamp);
      append_member(out, "entry_hash", r.entry_hash, true);
      out += "  }";
      continue;
    }
    append_member(out, "id", r.id);
    append_member(out, "timestamp", r.timestamp);
    append_member(out, "server_id", r.server_id);
    append_member(out, "method", r.method);
    if (r.tool_name) {
      append_member(out, "tool_name", *r.tool_name);
    } else {
      out += "    \"tool_name\": null,\n";
    }
    append_member(out, "gate", r.gate);
    append_member(out, "verdict", r.verdict);
    append_member(out, "entry_hash", r.entry_hash, !r.latency_ms.has_value());
    if (r.latency_ms) {
      out += "    \"latency_ms\": ";
      out += format_json_float(*r.latency_ms);
      out += '\n';
    }
    out += "  }";
  }
  out += first ? "]" : "\n]";
  return out;
}

std::optional<FlushBatch> begin_flush(DaemonState& state) {
  if (state.audit_buffer.empty() || state.flush_running) return std::nullopt;
  reopen_deleted_data_folder(state);
  FlushBatch batch;
  batch.records = std::move(state.audit_buffer);
  state.audit_buffer.clear();
  state.audit_buffer_bytes = 0;
  batch.data_folder = state.data_folder.get();
  batch.dir = path_join(state.config.data_dir, kAuditFolder);
  batch.time = state.clock->now();
  batch.names = state.flush_name;
  state.flush_running = true;
  return batch;
}

Status write_flush_batch(FlushBatch& batch) {
  auto dir = open_audit_folder(batch.data_folder);
  if (!dir) {
    batch.failed_path = batch.dir;
    return fail(std::move(dir).error());
  }
  auto file = create_flush_file(dir->get(), batch.time, batch.names);
  if (!file) {
    batch.failed_path = batch.dir;
    return fail(std::move(file).error());
  }
  std::string text = format_audit_records(batch.records);
  Status written = write_all_fd(file->fd.get(), text);
  if (written && ::fsync(file->fd.get()) != 0) written = fail(Error::os(errno));
  if (Status closed = file->fd.close(); written && !closed) written = std::move(closed);
  if (!written) {
    ::unlinkat(dir->get(), file->name.c_str(), 0);
    batch.failed_path = path_join(batch.dir, file->name);
    return written;
  }
  batch.names = FlushNameState{batch.time.seconds, file->suffix + 1};
  return {};
}

void end_flush(DaemonState& state, FlushBatch batch, const Status& written) {
  state.flush_running = false;
  if (written) {
    state.flush_name = batch.names;
    // The outage is over unless records were dropped while these were written.
    state.dropping_records = !state.audit_buffer.empty() && state.audit_buffer.front().is_gap();
    return;
  }
  restore_audit_records(state, std::move(batch.records));
}

Status flush_audit(DaemonState& state) {
  auto batch = begin_flush(state);
  if (!batch) return {};
  Status written = write_flush_batch(*batch);
  end_flush(state, std::move(*batch), written);
  return written;
}

}  // namespace quor
