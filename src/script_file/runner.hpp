#pragma once
// Runs a .sql file of any size on one connection while it reads it: 128 KiB pieces through the
// statement splitter (reading literals as the server's standard_conforming_strings says), each
// statement run as soon as it is complete, psql's meta-commands read as psql reads them (`\;` joins,
// \g and its kin end a statement, the rest skipped with a warning), COPY ... FROM STDIN data sent
// through the COPY protocol (the data of a refused COPY skipped and recorded), an optional single
// transaction, stop at the first error, and cancel.
#include <memory>
#include <string>

#include "error/result.hpp"
#include "runtime/runtime.hpp"
#include "script_file/script_run.hpp"
#include "state/running_operations.hpp"

namespace pelmora {

struct Session;

struct ScriptRunInput {
  std::string execution_id;
  std::string path;
  std::shared_ptr<Session> session;
  std::string tab_key;
  std::string database;
  ScriptOptions options;
  CancelHandles cancel;
  ScriptProgressSink on_progress;
};

// Fails only when the file cannot be opened or read, the connection cannot be had, or the opening
// BEGIN fails; every failure of a statement is recorded in the summary instead.
Task<Result<ScriptRunSummary>> run_script(ScriptRunInput input);

}  // namespace pelmora
