/*
 * Shared helpers for the log handlers. They check client file names before any path is built from
 * them, read name lists, rewrite line breaks, receive or skip file frames, and delete logs.
 * ReceiveAttachments uses SkipFrames so that the frame stream stays aligned after a failed frame,
 * and EndIfOutOfStep ends a link where that could not be done. RemoveLogs cuts transfers before
 * its store change and empties the trash after it.
 */
#include "projsvc/handlers/log_common.h"

#include <algorithm>
#include <climits>

#include "projsvc/handlers/common.h"
#include "projsvc/transfers.h"
#include "shared/fileutil.h"
#include "shared/log.h"
#include "store/attachments.h"
#include "store/containers.h"
#include "store/folders.h"
#include "store/log_store.h"
#include "store/logs.h"
#include "store/store.h"

namespace ksl {

void CheckFileName(const std::string& name, const char* what) {
  if (!IsBareFileName(name)) {
    std::string shown;
    // The refusal shows at most 80 bytes of the name, and bytes below 32 become '?', so a hostile
    // name cannot break the message line.
    for (const char c : name.substr(0, 80)) shown += (static_cast<unsigned char>(c) < 32) ? '?' : c;
    Refuse(std::string("Refused: the ") + what + " name \"" + shown + "\" is not a bare file name");
  }
}

void CheckFileNames(const TFiles& files, const char* what) {
  for (int i = 0; i < files.Count(); ++i) CheckFileName(files.Get(i).FileName, what);
}

std::vector<std::string> ReadFileNameList(TStreamData& in, std::string_view key) {
  TStreamData list;
  in.ReadStream(key, list);
  // A short string takes at least its tag and length byte.
  const int32_t count = ReadCount(list, "CNT", 2);
  std::vector<std::string> names;
  // The loop also stops at the end of the stream, so a CNT larger than the names actually sent
  // yields fewer names instead of a read past the list.
  for (int32_t i = 0; i < count && !list.AtEnd(); ++i) {
    names.push_back(list.ReadShortString());
    CheckFileName(names.back(), "file");
  }
  return names;
}

std::string JoinLines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c != '\r' && c != '\n') {
      out += c;
      continue;
    }
    // A CR LF pair counts as one break. A separator is written only if text follows, so "a\nb\n"
    // becomes "a\r\nb", while "a\r\n\r\nb" keeps its empty line.
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    if (i + 1 < text.size()) out += "\r\n";
  }
  return out;
}

void CheckLogTexts(const TTaskLogHead& head) {
  CheckTextSize(head.Title, kTitleColumnSize, "Title");
  CheckTextSize(head.UserID, kUserIdColumnSize, "UserID");
}

// Sizes are capped, not wrapped: 3,000,000,000 becomes 2,147,483,647.
int32_t ClampSize(int64_t size) { return static_cast<int32_t>(std::min<int64_t>(size, INT32_MAX)); }

int ReceiveFrame(ProjRequest& r, TransferGuard& busy, const std::string& name, const std::string& path) {
  busy.SetFileName(name);
  const int code = r.frames.RecvFile(path);
  busy.SetFileName("");
  return code;
}

Received ReceiveAttachments(ProjRequest& r, TransferGuard& busy, LogUpload& upload, const TFiles& files) {
  Received out;
  for (int i = 0; i < files.Count(); ++i) {
    const TFileInfo& file = files.Get(i);
    const std::string path = upload.AttachmentPath(file.FileName);
    const int code = ReceiveFrame(r, busy, file.FileName, path);
    if (code != kIoOk) {
      out.code = code;
      out.failed_path = path;
      // After failing at index i, files.Count() - i - 1 frames are still announced. For example,
      // five files failing at i = 2 leave two to skip, which keeps the stream aligned for the next
      // request.
      SkipFrames(r, files.Count() - i - 1);
      return out;
    }
    SetFileStamp(path, static_cast<int32_t>(file.FileDate));
  }
  return out;
}

void SkipFrames(ProjRequest& r, int count) {
  for (int i = 0; i < count && r.frames.InStep(); ++i) r.frames.SkipFrame();
}

std::vector<int32_t> RemoveLogs(ProjRequest& r, const ContainerRef& at, const std::vector<int32_t>& logs,
                                std::optional<DateTime> expired_before) {
  // Transfers are cut before the store change, so no transfer of these logs holds their files
  // while rows and folders go.
  for (const int32_t log : logs) r.transfers.AbortLogTransfers(at.project, at.container, log);
  TrashBin trash(r.layout);
  std::vector<int32_t> deleted =
      r.store.Change([&](StoreTx& tx) { return DeleteLogs(tx, r.layout, trash, at, logs, expired_before); });
  // The trash is emptied after the change returns. Only logs the change really deleted get a line.
  trash.Empty();
  for (const int32_t log : deleted)
    WriteLogNoThrow("Delete Log Path : " + r.layout.LogDir({at, log}), kLogLow);
  return deleted;
}

void EndIfOutOfStep(ProjRequest& r) {
  if (!r.frames.InStep() && r.link) r.link->Disconnect();
}

}  // namespace ksl
