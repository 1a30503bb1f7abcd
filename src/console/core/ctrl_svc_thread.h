// One run of service control: check, start, stop or restart a set of
// services on a worker thread, reporting each step to the UI thread.
//
// The run owns nothing of the main window: it gets a copy of what it needs
// per service (name, port, enabled flag) and borrows the service manager,
// which must outlive it. The step signals are meant for a
// Qt::BlockingQueuedConnection, so the UI shows each step before the run
// goes on; whoever waits for the run on the UI thread must keep processing
// events meanwhile. requestInterruption() ends the run at its next step or
// pause.
#pragma once

#include <QThread>
#include <string>
#include <vector>

namespace ksl {

class TSrvcManager;

enum class TCtrlSvcMode { kCheck = 0, kStart = 1, kStop = 2, kRestart = 3 };

struct CtrlItem {
  int row = 0;
  std::string service_name;
  int port = 0;
  bool enabled = true;
};

struct CtrlLimits {
  int max_probes = 301;          // port probes after a start before giving up
  int probe_interval_ms = 1000;  // pause after a probe that still sees a start pending
  int port_timeout_ms = 1000;    // connect time-out of a port probe
  int show_pause_ms = 100;       // pause after each shown state
  int state_poll_ms = 2000;      // the window's refresh of the states between runs
};

// Whether something accepts TCP connections on 127.0.0.1:port within the
// time-out.
bool PortAnswers(int port, int timeout_ms);

// The state the console shows: the manager's state, except that a running
// service whose port does not answer is still starting.
int ProbeState(TSrvcManager& manager, const CtrlItem& item, int port_timeout_ms);

class TCtrlSvcThread final : public QThread {
  Q_OBJECT

 public:
  // `items` in list order. A check run works on every item given.
  TCtrlSvcThread(TSrvcManager& manager, TCtrlSvcMode mode, std::vector<CtrlItem> items,
                 CtrlLimits limits = {}, QObject* parent = nullptr);
  ~TCtrlSvcThread() override;

  TCtrlSvcMode Mode() const { return mode_; }

 signals:
  // The run begins working on the row (progress restarts).
  void BeginStep(int row);
  // The row's state is known.
  void ShowState(int row, int state);
  // The row's service did not answer on its port in time; the run ends.
  void StartTimeOut(int row);

 protected:
  void run() override;

 private:
  void RunCheck();
  void RunStop();
  // False when the run ended early (time-out or interruption).
  bool RunStart();
  void Show(int row, int state);
  // Sleeps in slices; false when interrupted meanwhile.
  bool Pause(int ms);

  TSrvcManager& manager_;
  const TCtrlSvcMode mode_;
  const std::vector<CtrlItem> items_;
  const CtrlLimits limits_;
};

}  // namespace ksl
