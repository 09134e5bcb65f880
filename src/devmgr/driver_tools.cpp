/*
 * Builds each tool command line from the driver folder and a fixed argument string, and runs it
 * with standard error captured into the same text. It then splits that text back into listing
 * lines and message lines by the "<tool>: " prefix. Execute turns a start failure, a timeout or a
 * non-zero exit into the Run's error text and keeps whatever listing the tool produced. The public
 * methods differ only in the tool name and the arguments.
 */
#include "devmgr/driver_tools.h"

#include "platform/command_runner.h"
#include "platform/process.h"

namespace murvik::devmgr {

namespace {
// Lines the tools write to standard error begin with "<tool>: "; everything else is their
// listing.
void SplitMessages(const std::string& text, const std::string& tool, std::string* listing, std::string* messages) {
  const std::string prefix = tool + ": ";
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    // Each line keeps its newline; a last line without one runs to the end of the text.
    end = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(pos, end - pos);
    (line.rfind(prefix, 0) == 0 ? *messages : *listing) += line;
    pos = end;
  }
}
}  // namespace

TDriverTools::TDriverTools(std::string driverFolder, int timeLimitMs)
    : driverFolder_(std::move(driverFolder)), timeLimitMs_(timeLimitMs) {
  // An empty folder stays empty, so the tool is then run by its bare name.
  if (!driverFolder_.empty() && driverFolder_.back() != '/') driverFolder_ += '/';
}

TDriverTools::Run TDriverTools::Execute(const char* tool, const std::string& arguments) const {
  // Only the tool path is quoted; the arguments go in exactly as written.
  const std::string commandLine = platform::QuoteCommandWord(driverFolder_ + tool) + " " + arguments;
  std::string sink, messages;
  CommandRun run;
  run.captureStderr = true;
  // The window reports it like any failure, so the same one is not shown at every activation.
  run.showStartFailure = false;
  Run result;
  if (!RunCommand(commandLine, sink, 10, timeLimitMs_, &run)) {
    // A start failure leaves output empty.
    result.error = "CreateProcess error:" + std::to_string(run.startError);
    return result;
  }
  SplitMessages(sink, tool, &result.output, &messages);
  if (run.timedOut) {
    // The limit is shown in whole seconds rounded up: 10000 ms reads 10 and 10001 ms reads 11. A
    // timeout is reported in place of any exit status.
    result.error =
        "驱动工具没有在" + std::to_string((timeLimitMs_ + 999) / 1000) + "秒内结束，已被终止：\n" + commandLine;
  } else if (run.exitStatus != 0) {
    // A tool that failed without writing any message still gets a reason line, so the error never
    // ends at the bare command line.
    if (messages.empty()) messages = "exit code " + std::to_string(run.exitStatus) + "\n";
    result.error = "驱动工具执行失败：\n" + commandLine + "\n" + messages;
    while (!result.error.empty() && result.error.back() == '\n') result.error.pop_back();
  }
  return result;
}

TDriverTools::Run TDriverTools::ListPorts() const { return Execute("setupc", "LIST"); }
TDriverTools::Run TDriverTools::InstallPortPair() const { return Execute("setupc", "INSTALL PortName=COM# -"); }
TDriverTools::Run TDriverTools::RemovePortPair(int pairIndex) const {
  return Execute("setupc", "remove " + std::to_string(pairIndex));
}
TDriverTools::Run TDriverTools::FindAdapters() const { return Execute("tapinstall", "find tap0901"); }
TDriverTools::Run TDriverTools::InstallAdapter() const { return Execute("tapinstall", "install OemWin2k.inf tap0901"); }
TDriverTools::Run TDriverTools::RemoveAdapter(const std::string& pnpInstanceId) const {
  // The '@' form names one instance id, while RemoveAllAdapters passes tap0901, the same argument
  // FindAdapters lists by.
  return Execute("tapinstall", "remove @" + pnpInstanceId);
}
TDriverTools::Run TDriverTools::RemoveAllAdapters() const { return Execute("tapinstall", "remove tap0901"); }

}  // namespace murvik::devmgr
