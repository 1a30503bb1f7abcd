/*
 * Runs one service-control pass on a worker thread. run() picks a check, stop or start loop by
 * mode, and a restart is the stop loop followed by the start loop unless interrupted. Each loop
 * walks the copied items, emits BeginStep, asks the borrowed manager for the state, and reports it
 * through Show, which emits ShowState and then pauses. ProbeState treats a running service whose
 * local port refuses connections as start-pending, so the start loop keeps probing until the port
 * answers or max_probes is used up.
 */
#include "console/core/ctrl_svc_thread.h"

#include <algorithm>

#include "console/core/service_table.h"
#include "console/core/srvc_manager.h"
#include "net/sock_client.h"
#include "shared/log.h"

namespace ksl {

// The client is disconnected whether or not the connect succeeded; only the connect result is
// returned.
bool PortAnswers(int port, int timeout_ms) {
  TSockClient client("127.0.0.1", port);
  const bool connected = client.Connect(timeout_ms);
  client.Disconnect();
  return connected;
}

int ProbeState(TSrvcManager& manager, const CtrlItem& item, int port_timeout_ms) {
  int state = manager.QueryState(item.service_name);
  if (state == kStateRunning && !PortAnswers(item.port, port_timeout_ms)) {
    state = kStateStartPending;
  }
  return state;
}

TCtrlSvcThread::TCtrlSvcThread(TSrvcManager& manager, TCtrlSvcMode mode, std::vector<CtrlItem> items,
                               CtrlLimits limits, QObject* parent)
    : QThread(parent), manager_(manager), mode_(mode), items_(std::move(items)), limits_(limits) {}

TCtrlSvcThread::~TCtrlSvcThread() {
  requestInterruption();
  wait();
}

// Sleeps in 50 ms slices so an interruption is noticed within one slice; 120 ms sleeps 50, 50 and
// then 20.
bool TCtrlSvcThread::Pause(int ms) {
  constexpr int kSlice = 50;
  for (int slept = 0; slept < ms; slept += kSlice) {
    if (isInterruptionRequested()) return false;
    msleep(static_cast<unsigned long>(std::min(kSlice, ms - slept)));
  }
  return !isInterruptionRequested();
}

void TCtrlSvcThread::Show(int row, int state) {
  emit ShowState(row, state);
  // The pause's result is ignored here; each loop checks for interruption before its next item.
  Pause(limits_.show_pause_ms);
}

void TCtrlSvcThread::run() {
  switch (mode_) {
    case TCtrlSvcMode::kCheck:
      RunCheck();
      break;
    case TCtrlSvcMode::kStart:
      RunStart();
      break;
    case TCtrlSvcMode::kStop:
      RunStop();
      break;
    case TCtrlSvcMode::kRestart:
      RunStop();
      if (!isInterruptionRequested()) RunStart();
      break;
  }
}

void TCtrlSvcThread::RunCheck() {
  for (const CtrlItem& item : items_) {
    if (isInterruptionRequested()) return;
    emit BeginStep(item.row);
    Show(item.row, ProbeState(manager_, item, limits_.port_timeout_ms));
  }
  WriteLogNoThrow("Check Service's Status.", kLogHigh);
}

void TCtrlSvcThread::RunStop() {
  for (const CtrlItem& item : items_) {
    if (isInterruptionRequested()) return;
    emit BeginStep(item.row);
    int state = manager_.QueryState(item.service_name);
    // A service that is already stopped or stopping is only shown, not stopped again.
    if (state != kStateStopped && state != kStateStopPending) {
      state = manager_.StopAndWait(item.service_name);
    }
    Show(item.row, state);
  }
  WriteLogNoThrow("Services Stopped.", kLogHigh);
}

bool TCtrlSvcThread::RunStart() {
  // The main service last: the others find it running when they need it.
  for (auto it = items_.rbegin(); it != items_.rend(); ++it) {
    const CtrlItem& item = *it;
    if (isInterruptionRequested()) return false;
    emit BeginStep(item.row);
    int state = manager_.QueryState(item.service_name);
    // A disabled item is never started; if it is stopped it stays stopped, and the probe below
    // then sees no pending start.
    if (item.enabled && state == kStateStopped) state = manager_.StartAndWait(item.service_name);
    // Started is not yet answering: the probes below decide.
    if (state == kStateRunning) state = kStateStartPending;
    Show(item.row, state);

    emit BeginStep(item.row);
    // probes counts the port probes made. The loop pauses before it checks the limit, so with
    // max_probes 3 there are three probes and three pauses before StartTimeOut. After a time-out,
    // later items are not started.
    int probes = 1;
    state = ProbeState(manager_, item, limits_.port_timeout_ms);
    while (state == kStateStartPending) {
      if (!Pause(limits_.probe_interval_ms)) return false;
      if (probes >= limits_.max_probes) {
        emit StartTimeOut(item.row);
        return false;
      }
      state = ProbeState(manager_, item, limits_.port_timeout_ms);
      ++probes;
    }
    Show(item.row, state);
  }
  WriteLogNoThrow("Services started...", kLogHigh);
  return true;
}

}  // namespace ksl
