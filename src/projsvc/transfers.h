// The transfer registry: the file transfers and data-changing operations in
// progress on a project service, so that an operation that deletes or
// replaces stored files can cut off the connections reading or writing them.
//
// Thread safety: every operation may be called from any connection's thread;
// the list lock guards the entries. An abort disconnects other connections
// while holding the lock (a disconnect only shuts the socket down and never
// blocks), then waits 200 ms without the lock so the cut-off threads can end
// their transfers and drop their entries.
//
// Ownership: the registry owns its entries. RegisterTransfer lends the entry
// to its caller until EndTransfer, or until DropConnectionTransfers for a
// closed connection; both run on the connection's own thread, so the lent
// pointer stays valid for the handler that registered it. TransferGuard ends
// the transfer when a handler leaves, also by an exception.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ksl {

// What the registry needs of a network connection. Implementations must be
// callable from any thread.
class TransferLink {
 public:
  virtual ~TransferLink() = default;
  // Identifies the connection (its handle) for DropConnectionTransfers.
  virtual int Handle() const = 0;
  virtual bool Connected() const = 0;
  // Ends the connection; safe more than once.
  virtual void Disconnect() = 0;
};

// Kinds of entries. kTransferAny is never stored; AbortFileTransfers takes it
// to match every kind.
inline constexpr int kTransferAny = 0;
inline constexpr int kTransferWrite = 1;     // receiving or changing a log's stored data
inline constexpr int kTransferDownload = 2;  // sending a log's file to a client

struct TProjTransProc {
  int kind = kTransferWrite;
  int32_t parent = 0;  // main project
  int32_t project = 0;
  int32_t container = -1;  // -1: the entry covers a whole project
  int32_t log = -1;        // -1: more than one log
  std::string file_name;   // the file in flight, or empty; change with SetFileName
  std::shared_ptr<TransferLink> link;
};

class TProjTransProcs {
 public:
  // How long an abort that cut off any connection waits before it returns.
  static constexpr std::chrono::milliseconds kAbortSettle{200};

  TProjTransProcs() = default;
  TProjTransProcs(const TProjTransProcs&) = delete;
  TProjTransProcs& operator=(const TProjTransProcs&) = delete;

  // Adds an entry and lends it to the caller.
  TProjTransProc* RegisterTransfer(int kind, int32_t parent, std::shared_ptr<TransferLink> link,
                                   std::string file_name, int32_t log, int32_t container, int32_t project);
  // Removes and frees the entry; an entry no longer listed is ignored.
  void EndTransfer(TProjTransProc* entry);
  // Sets the name of the file in flight (empty when none) under the lock.
  void SetFileName(TProjTransProc* entry, std::string file_name);

  // Each abort walks the list from the last entry to the first, disconnects
  // the matching entries whose connection is connected and returns how many
  // it counted, after waiting kAbortSettle when that is not 0.
  //
  // Entries of that kind (kTransferAny: any) on that file of that log.
  int AbortFileTransfers(int kind, int32_t project, const std::string& file_name, int32_t log,
                         int32_t container);
  // Entries of that log; entries whose connection has already closed are
  // counted too.
  int AbortLogTransfers(int32_t project, int32_t container, int32_t log);
  // Entries of that container.
  int AbortContainerTransfers(int32_t project, int32_t container);
  // Entries of that project and, when parent == project (a top project),
  // every entry whose main project is that number.
  int AbortProjectTransfers(int32_t parent, int32_t project);

  // Removes and frees every entry of the connection, without disconnecting
  // (the connection's disconnect hook calls it).
  void DropConnectionTransfers(int handle);

  int Count() const;

 private:
  template <typename Match>
  int Abort(Match match, bool count_closed);

  mutable std::mutex lock_;  // the list lock: guards entries_ and every entry's fields
  std::vector<std::unique_ptr<TProjTransProc>> entries_;
};

// Registers on construction, ends on destruction.
class TransferGuard {
 public:
  TransferGuard(TProjTransProcs& registry, int kind, int32_t parent, std::shared_ptr<TransferLink> link,
                std::string file_name, int32_t log, int32_t container, int32_t project)
      : registry_(registry),
        entry_(registry.RegisterTransfer(kind, parent, std::move(link), std::move(file_name), log, container,
                                         project)) {}
  ~TransferGuard() { registry_.EndTransfer(entry_); }
  TransferGuard(const TransferGuard&) = delete;
  TransferGuard& operator=(const TransferGuard&) = delete;

  TProjTransProc* Entry() const { return entry_; }
  void SetFileName(std::string file_name) { registry_.SetFileName(entry_, std::move(file_name)); }

 private:
  TProjTransProcs& registry_;
  TProjTransProc* entry_;
};

}  // namespace ksl
