/*
 * Runs the command-line front end and captures its output. The first executable candidate is
 * spawned with its standard error on a pipe of our own, and both streams are drained together. The
 * exit status is then collected and the texts are trimmed.
 */
#include "setup/run_quor.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "base/posix_compat.h"
#include "base/process.h"
#include "base/utf8.h"
#include "setup/setup_paths.h"

namespace quor {

namespace {

std::string trimmed_text(const std::string& bytes) {
  if (!is_valid_utf8(bytes)) return "";
  return std::string(trim_unicode_white_space(bytes));
}

// Reads both pipes to their end, whichever has data, so that neither can
// fill up while we wait on the other.
void drain(UniqueFd out, UniqueFd err, std::string& out_bytes, std::string& err_bytes) {
  pollfd fds[2] = {{out.get(), POLLIN, 0}, {err.get(), POLLIN, 0}};
  std::string* sinks[2] = {&out_bytes, &err_bytes};
  char buf[16384];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    // Blocks without a time-out; an interrupted poll is retried, and any other poll error ends the
    // read with what has arrived.
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        fds[i].fd = -1;  // negative descriptors are skipped by poll
      }
    }
  }
}

}  // namespace

QuorResult run_quor(const std::vector<std::string>& args, const std::vector<std::string>& candidates) {
  QuorResult result;
  auto program = first_executable(candidates);
  if (!program) {
    result.error = kQuorNotFound;
    return result;
  }
  SpawnOptions options;
  options.argv.push_back(*program);
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.program = *program;
  options.pipe_stdin = false;
  int err_pipe[2];
  if (open_cloexec_pipe(err_pipe) != 0) {
    result.error = Error::os(errno).message();
    return result;
  }
  UniqueFd err_read(err_pipe[0]);
  UniqueFd err_write(err_pipe[1]);
  options.stderr_fd = err_write.get();
  auto child = spawn_process(options);
  // Dropping our write end is what lets drain see end of file on standard error once the child
  // exits.
  err_write.reset();  // the child holds the only write end now
  if (!child) {
    result.error = child.error().message();
    return result;
  }
  std::string out, err;
  drain(child->take_stdout(), std::move(err_read), out, err);
  result.status = child->wait();
  result.output = trimmed_text(out);
  result.error = trimmed_text(err);
  return result;
}

}  // namespace quor
