/*
 * Runs posted tasks and repeating timers on GLib's default main context. Each task or timer is
 * copied to the heap and freed by the destroy notify GLib calls when its source goes away.
 * sources_ maps the queue's timer ids to GLib source ids, so cancel_timer and the destructor can
 * remove live timers.
 */
#include "desktop/linux/glib_main_queue.h"

#include <glib.h>

#include <memory>

namespace quor {

struct GlibMainQueue::Timer {
  GlibMainQueue* queue;
  TimerId id;
  std::function<bool()> tick;
};

GlibMainQueue::~GlibMainQueue() {
  for (auto& [id, source] : sources_) g_source_remove(source);
}

void GlibMainQueue::post(std::function<void()> task) {
  auto* boxed = new std::function<void()>(std::move(task));
  // g_idle_add on the default context keeps FIFO order among equal priorities.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

int GlibMainQueue::on_timer(void* data) {
  auto* timer = static_cast<Timer*>(data);
  // A tick that returns false ends its timer; its id leaves sources_ first, so a later
  // cancel_timer finds nothing rather than a stale source id.
  if (timer->tick()) return G_SOURCE_CONTINUE;
  timer->queue->sources_.erase(timer->id);
  return G_SOURCE_REMOVE;
}

MainQueue::TimerId GlibMainQueue::add_timer(std::chrono::milliseconds period, std::function<bool()> tick) {
  TimerId id = next_id_++;
  auto* timer = new Timer{this, id, std::move(tick)};
  unsigned source = g_timeout_add_full(G_PRIORITY_DEFAULT, static_cast<guint>(period.count()), on_timer, timer,
                                       [](gpointer data) { delete static_cast<Timer*>(data); });
  sources_[id] = source;
  return id;
}

void GlibMainQueue::cancel_timer(TimerId id) {
  auto it = sources_.find(id);
  if (it == sources_.end()) return;
  g_source_remove(it->second);
  sources_.erase(it);
}

}  // namespace quor
