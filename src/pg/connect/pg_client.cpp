#include "pg/connect/pg_client.hpp"

#include <libpq-fe.h>
#include <openssl/ssl.h>

#include <atomic>

#include <fmt/format.h>
#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

#include "logging/log.hpp"
#include "pg/mod/errors.hpp"
#include "runtime/first_of.hpp"

namespace pelmora {

using namespace asio::experimental::awaitable_operators;
using boost::system::error_code;

void PgResultFree::operator()(pg_result* r) const { PQclear(r); }

void NoticeQueue::push(Notice n) {
  std::lock_guard l(m_);
  queue_.push_back(std::move(n));
}

std::vector<Notice> NoticeQueue::drain() {
  std::lock_guard l(m_);
  std::vector<Notice> out(std::make_move_iterator(queue_.begin()), std::make_move_iterator(queue_.end()));
  queue_.clear();
  return out;
}

namespace {

// One data write of a COPY, completed once its bytes have left for the server (or failed).
struct CopyPut {
  std::optional<AppError> failure;
  asio::experimental::concurrent_channel<void(error_code)> done{Runtime::get().executor(), 1};
  void complete(std::optional<AppError> f = std::nullopt) {
    failure = std::move(f);
    done.try_send(error_code{});
  }
};

// The client side of a COPY FROM STDIN; touched on the connection's strand only, except `phase`.
struct CopyInFlow {
  std::atomic<int> phase{0};             // 0 starting, 1 taking data, 2 ended by the client
  bool abandoned = false;                // nobody waits for the start: end the COPY with a failure at once
  std::shared_ptr<CopyPut> waiting_put;  // a write whose bytes wait for the socket
  asio::experimental::concurrent_channel<void(error_code)> started{Runtime::get().executor(), 1};
  void request_ended(const std::optional<AppError>& failure) {
    started.try_send(error_code{});
    if (waiting_put) std::exchange(waiting_put, nullptr)->complete(failure.value_or(pg_error_from_text("COPY ended")));
  }
};

struct Request {
  std::string sql;
  std::optional<std::vector<std::optional<std::string>>> params;
  std::vector<unsigned> param_types;  // declared types (OIDs); empty: the server infers them
  PgClient::RowSink on_row;
  bool describe = false;  // parse as the unnamed statement and describe it
  // A request sent in pipeline mode: each of its queries' results ends with a null, and the request
  // ends at its last sync.
  int syncs_left = 0;
  int segment = 0;           // syncs taken so far
  int kept_segment = 0;      // the part between syncs whose results are the request's own
  bool query_ended = false;  // the last thing taken was the null that ends a query
  // Sent as soon as this request has ended, ahead of everything else queued, when its `when` (given
  // this request's results) holds; otherwise it ends unsent (`skipped`), as does the rest of its chain.
  std::shared_ptr<Request> next;
  std::function<bool(const std::vector<PgResult>&)> when;
  bool skipped = false;
  std::vector<PgResult> results;
  std::optional<AppError> failure;
  // The end of the request reaches a waiter that runs on the connection's own strand right where the
  // driver ends it, on the same thread (`strand_waiter`); any other waiter through `done`. Both
  // `finished` and `strand_waiter` are touched on the strand only.
  asio::experimental::concurrent_channel<void(error_code)> done{Runtime::get().executor(), 1};
  bool finished = false;
  std::optional<asio::any_completion_handler<void()>> strand_waiter;
  // COPY FROM STDIN: the request pauses at the server's COPY answer and takes data until it is ended.
  std::shared_ptr<CopyInFlow> copy;
  // On the strand; whoever calls it holds a reference to the request.
  void finish() {
    finished = true;
    if (copy) copy->request_ended(failure);
    if (strand_waiter) {
      auto waiter = std::move(*strand_waiter);
      strand_waiter.reset();
      std::move(waiter)();  // resumes the waiter here: it runs on this strand
      return;
    }
    done.try_send(error_code{});
  }
};

std::string trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace

struct PgClient::Impl {
  Impl() : loop(Runtime::get().lease_io_loop()), strand(asio::make_strand(loop.executor())), sock(strand) {}
  ~Impl() {
    if (sock.is_open()) sock.release();
    if (conn != nullptr) PQfinish(conn);
  }
  // The driver and the socket live on an I/O loop of one thread: an answer that arrives resumes the
  // driver, and whoever waits on the strand, on the thread that saw the socket become readable.
  IoLoopLease loop;
  asio::strand<asio::any_io_executor> strand;
  PGconn* conn = nullptr;
  asio::posix::stream_descriptor sock;
  std::deque<std::shared_ptr<Request>> pending;
  std::shared_ptr<Request> current;
  bool closing = false;
  bool flush_pending = false;
  bool copy_out = false;
  // The driver waits for the socket: with nothing in flight and nothing to flush (`idle`), a request
  // that arrives goes out at once, without waking the driver (the answer wakes it).
  bool waiting = false;
  bool idle = false;
  std::optional<std::string> broken;  // a request could not be sent and the connection must end
  std::atomic<bool> closed{false};
  std::shared_ptr<NoticeQueue> notices;
  CancelToken cancel;
  int pid = 0;
  std::string fatal_text;  // a FATAL message the server sent outside a request, before it hung up
};

namespace {

void on_notice(void* arg, const PGresult* res) {
  auto* impl = static_cast<PgClient::Impl*>(arg);
  auto field = [res](int code) -> std::optional<std::string> {
    const char* v = PQresultErrorField(res, code);
    return v != nullptr ? std::optional<std::string>(v) : std::nullopt;
  };
  const auto severity_nl = field(PG_DIAG_SEVERITY_NONLOCALIZED);
  if (severity_nl && (*severity_nl == "FATAL" || *severity_nl == "PANIC")) {
    impl->fatal_text = field(PG_DIAG_MESSAGE_PRIMARY).value_or(trimmed(PQresultErrorMessage(res)));
    return;
  }
  Notice n;
  n.severity = field(PG_DIAG_SEVERITY).value_or("NOTICE");
  n.message = field(PG_DIAG_MESSAGE_PRIMARY).value_or(trimmed(PQresultErrorMessage(res)));
  n.detail = field(PG_DIAG_MESSAGE_DETAIL);
  n.hint = field(PG_DIAG_MESSAGE_HINT);
  impl->notices->push(std::move(n));
}

bool tls_data_pending(PGconn* conn) {
  if (PQsslInUse(conn) == 0) return false;
  auto* ssl = static_cast<SSL*>(PQsslStruct(conn, "OpenSSL"));
  return ssl != nullptr && SSL_pending(ssl) > 0;
}

// Parse and describe in one round trip. Inside a transaction block they run under a savepoint that is
// rolled back afterwards, so that a text the server refuses leaves the block as it was (a failed parse
// would abort it otherwise).
bool send_describe(PgClient::Impl& c, Request& r) {
  const bool guarded = PQtransactionStatus(c.conn) == PQTRANS_INTRANS;
  if (PQenterPipelineMode(c.conn) == 0) return false;
  const auto plain = [&](const char* sql) {
    return PQsendQueryParams(c.conn, sql, 0, nullptr, nullptr, nullptr, nullptr, 0) != 0;
  };
  bool ok = true;
  if (guarded) ok = plain("SAVEPOINT pelmora_describe") && PQpipelineSync(c.conn) != 0;
  ok = ok && PQsendPrepare(c.conn, "", r.sql.c_str(), 0, nullptr) != 0 && PQsendDescribePrepared(c.conn, "") != 0 &&
       PQpipelineSync(c.conn) != 0;
  if (guarded) {
    ok = ok && plain("ROLLBACK TO SAVEPOINT pelmora_describe") && plain("RELEASE SAVEPOINT pelmora_describe") &&
         PQpipelineSync(c.conn) != 0;
  }
  r.syncs_left = guarded ? 3 : 1;
  r.kept_segment = guarded ? 1 : 0;
  return ok;
}

bool send_request(PgClient::Impl& c, Request& r) {
  int ok = 0;
  if (r.describe) {
    ok = send_describe(c, r) ? 1 : 0;
  } else if (!r.params) {
    ok = PQsendQuery(c.conn, r.sql.c_str());
  } else {
    std::vector<const char*> values;
    values.reserve(r.params->size());
    for (const auto& p : *r.params) values.push_back(p ? p->c_str() : nullptr);
    const Oid* types = r.param_types.size() == values.size() && !values.empty() ? r.param_types.data() : nullptr;
    ok = PQsendQueryParams(c.conn, r.sql.c_str(), static_cast<int>(values.size()), types, values.data(), nullptr,
                           nullptr, 0);
  }
  if (ok == 0) return false;
  if (r.on_row) PQsetSingleRowMode(c.conn);
  const int f = PQflush(c.conn);
  if (f < 0) return false;
  c.flush_pending = f == 1;
  return true;
}

// Ends the requests chained behind an ended one without sending them: with the failure of the
// connection when there is one, else as skipped.
void drop_chain(std::shared_ptr<Request> next, const std::optional<AppError>& failure) {
  while (next) {
    auto after = std::move(next->next);
    if (failure) next->failure = failure;
    else next->skipped = true;
    next->finish();
    next = std::move(after);
  }
}

// Ends a request. The request chained behind it goes out next, ahead of anything else queued, when
// its condition holds (it is asked before the caller is woken and takes the results away).
void end_request(PgClient::Impl& c, std::shared_ptr<Request> r) {
  auto next = std::move(r->next);
  const bool go = next && !r->failure && (!next->when || next->when(r->results));
  if (go) c.pending.push_front(std::move(next));
  r->finish();
  if (!go) drop_chain(std::move(next), r->failure);
}

// Ends a request that was never sent, or whose connection ended, and its chain with it.
void fail_request(const std::shared_ptr<Request>& r, const AppError& failure) {
  r->failure = failure;
  auto next = std::move(r->next);
  r->finish();
  drop_chain(std::move(next), failure);
}

// A result of a pipelined request: the nulls between its queries, its syncs and the results the
// pipeline skipped after an error are its own business; true when `raw` was one of those (and is
// released), false when it is a result to take.
bool pipeline_step(PgClient::Impl& c, PGresult* raw, bool& failed) {
  auto& r = *c.current;
  if (raw == nullptr) {
    // Two nulls in a row: the pipeline has nothing more to give before its last sync (a broken
    // connection); it cannot be used any further.
    if (r.query_ended) failed = true;
    r.query_ended = true;
    return true;
  }
  r.query_ended = false;
  const auto status = PQresultStatus(raw);
  if (status == PGRES_PIPELINE_SYNC) {
    PQclear(raw);
    ++r.segment;
    if (--r.syncs_left == 0) {
      if (PQexitPipelineMode(c.conn) == 0) failed = true;
      else end_request(c, std::exchange(c.current, nullptr));
    }
    return true;
  }
  if (status == PGRES_PIPELINE_ABORTED || r.segment != r.kept_segment) {
    PQclear(raw);
    return true;
  }
  return false;
}

// Takes every result that is complete; finishes the current request at its end. False when the
// connection failed.
bool take_results(PgClient::Impl& c) {
  while (c.current) {
    if (c.current->copy && c.current->copy->phase == 1) return true;  // the client is sending COPY data
    if (c.copy_out) {
      char* buf = nullptr;
      const int n = PQgetCopyData(c.conn, &buf, 1);
      if (buf != nullptr) PQfreemem(buf);
      if (n > 0) continue;
      if (n == 0) return true;  // more to come
      c.copy_out = false;       // -1: the copy ended; -2: an error result follows
    }
    if (PQisBusy(c.conn) != 0) return true;
    PGresult* raw = PQgetResult(c.conn);
    if (c.current->syncs_left > 0) {
      bool failed = false;
      const bool handled = pipeline_step(c, raw, failed);
      if (failed) return false;
      if (handled) continue;
    } else if (raw == nullptr) {
      end_request(c, std::exchange(c.current, nullptr));
      continue;
    }
    PgResult res(raw);
    const auto status = PQresultStatus(raw);
    if (status == PGRES_COPY_IN && c.current->copy && c.current->copy->phase == 0 && !c.current->copy->abandoned) {
      c.current->copy->phase = 1;
      c.current->copy->started.try_send(error_code{});
      return true;
    }
    if (status == PGRES_COPY_IN) {
      // Data from the client is not supported on this path: the server ends the COPY with an error.
      PQputCopyEnd(c.conn, "COPY FROM STDIN is not supported here");
      const int f = PQflush(c.conn);
      if (f < 0) return false;
      c.flush_pending = f == 1;
      continue;
    }
    if (status == PGRES_COPY_OUT) {
      c.copy_out = true;
      continue;
    }
    if (c.current->on_row && status == PGRES_SINGLE_TUPLE) c.current->on_row(std::move(res));
    else c.current->results.push_back(std::move(res));
  }
  return true;
}

// Sends the next queued request when none is in flight; false when the connection must end (with its
// text in `end_error`).
bool start_next(PgClient::Impl& c, std::string& end_error) {
  while (!c.current && !c.pending.empty()) {
    c.current = std::move(c.pending.front());
    c.pending.pop_front();
    if (send_request(c, *c.current)) return true;
    const std::string text = trimmed(PQerrorMessage(c.conn));
    fail_request(std::exchange(c.current, nullptr), pg_error_from_text(text));
    // A pipeline left half sent cannot be put right: the connection ends with it.
    if (PQstatus(c.conn) == CONNECTION_BAD || PQpipelineStatus(c.conn) != PQ_PIPELINE_OFF) {
      end_error = text;
      return false;
    }
  }
  return true;
}

Task<void> run_driver(std::shared_ptr<PgClient::Impl> c) {
  std::string end_error;
  bool by_us = false;
  for (;;) {
    if (c->closing) {
      by_us = true;
      break;
    }
    if (!start_next(*c, end_error)) break;
    if (!tls_data_pending(c->conn)) {
      error_code ec;
      c->waiting = true;
      c->idle = !c->current && !c->flush_pending;
      if (c->flush_pending) {
        auto r = co_await (
            c->sock.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable)) ||
            c->sock.async_wait(asio::posix::stream_descriptor::wait_write, asio::as_tuple(asio::use_awaitable)));
        ec = std::visit([](auto& t) { return std::get<0>(t); }, r);
      } else {
        std::tie(ec) =
            co_await c->sock.async_wait(asio::posix::stream_descriptor::wait_read, asio::as_tuple(asio::use_awaitable));
      }
      c->waiting = false;
      c->idle = false;
      if (c->closing) {
        by_us = true;
        break;
      }
      if (c->broken) {
        end_error = *c->broken;
        break;
      }
      // A wait cut short by our own hand (a COPY's data, its end, a new request) still reads what has
      // arrived: libpq may already hold the server's whole answer, which no further socket event announces.
      if (ec && ec != asio::error::operation_aborted) {
        end_error = ec.message();
        break;
      }
    }
    if (c->flush_pending) {
      const int f = PQflush(c->conn);
      if (f < 0) {
        end_error = trimmed(PQerrorMessage(c->conn));
        break;
      }
      c->flush_pending = f == 1;
      if (!c->flush_pending && c->current && c->current->copy && c->current->copy->waiting_put)
        std::exchange(c->current->copy->waiting_put, nullptr)->complete();
    }
    const bool consumed = PQconsumeInput(c->conn) != 0;
    const bool ok = take_results(*c);
    if (!c->current) {
      while (PGnotify* n = PQnotifies(c->conn)) PQfreemem(n);  // LISTEN/NOTIFY is not used
    }
    if (!consumed || !ok || PQstatus(c->conn) == CONNECTION_BAD) {
      end_error = trimmed(PQerrorMessage(c->conn));
      break;
    }
  }
  c->closed = true;
  if (!c->fatal_text.empty()) end_error = c->fatal_text;
  const auto failure = pg_error_from_text(end_error.empty() ? "connection closed" : end_error);
  if (!by_us) log::warn(log::target::pg_connect, "connection ended: {}", end_error);
  // The socket is closed before anyone hears of the end (a waiter may be resumed right here).
  if (c->sock.is_open()) c->sock.release();
  PQfinish(std::exchange(c->conn, nullptr));
  if (c->current) fail_request(std::exchange(c->current, nullptr), failure);
  for (auto& r : std::exchange(c->pending, {})) fail_request(r, failure);
}

std::string attempt_of(PGconn* conn) {
  const char* addr = PQhostaddr(conn);
  const char* port = PQport(conn);
  return fmt::format("{}:{}", addr != nullptr ? addr : "", port != nullptr ? port : "");
}

}  // namespace

PgClient::~PgClient() {
  auto impl = impl_;
  try {
    asio::post(impl->strand, [impl] {
      impl->closing = true;
      if (impl->sock.is_open()) impl->sock.cancel();
    });
  } catch (const std::exception&) {
    // Out of memory: the driver ends with the connection when the last reference goes.
  }
}

Task<Result<std::shared_ptr<PgClient>>> PgClient::connect(ConnectParams p, std::shared_ptr<NoticeQueue> notices) {
  auto impl = std::make_shared<Impl>();
  impl->notices = std::move(notices);
  std::vector<const char*> keys;
  std::vector<const char*> values;
  for (const auto& [k, v] : p.params) {
    keys.push_back(k.c_str());
    values.push_back(v.c_str());
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  PGconn* conn = co_await run_blocking([&] { return PQconnectStartParams(keys.data(), values.data(), 0); });
  if (conn == nullptr) co_return AppError::database(DbErrorDetails{"out of memory"});
  impl->conn = conn;
  PQsetNoticeReceiver(conn, &on_notice, impl.get());
  // The verbose form carries the SQLSTATE of a server error met while connecting.
  PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);

  asio::steady_timer timer(impl->strand);
  auto deadline = std::chrono::steady_clock::now() + p.connect_timeout;
  std::string attempt = attempt_of(conn);
  auto status = PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
  while (status != PGRES_POLLING_OK) {
    if (status == PGRES_POLLING_FAILED) co_return pg_error_from_text(PQerrorMessage(conn));
    // The time limit is per attempt: it starts again when the driver moves on to another address.
    if (auto a = attempt_of(conn); a != attempt) {
      attempt = std::move(a);
      deadline = std::chrono::steady_clock::now() + p.connect_timeout;
    }
    error_code ec;
    // The driver may have replaced its socket: watch the current one for this step only.
    impl->sock.assign(PQsocket(conn), ec);
    if (ec) co_return AppError::io_from(ec);
    timer.expires_at(deadline);
    const auto wait = status == PGRES_POLLING_READING ? asio::posix::stream_descriptor::wait_read
                                                      : asio::posix::stream_descriptor::wait_write;
    auto which = co_await first_of(impl->sock.async_wait(wait, asio::as_tuple(asio::use_awaitable)),
                                   timer.async_wait(asio::as_tuple(asio::use_awaitable)));
    impl->sock.release();
    if (which.index() == 1) {
      co_return pg_error_from_text(fmt::format("connection to server at \"{}\" ({}), port {} failed: timeout expired",
                                               PQhost(conn), PQhostaddr(conn), PQport(conn)));
    }
    status = co_await run_blocking([impl] { return PQconnectPoll(impl->conn); });
  }
  PQsetErrorVerbosity(conn, PQERRORS_DEFAULT);
  if (PQsetnonblocking(conn, 1) != 0) co_return pg_error_from_text(PQerrorMessage(conn));
  impl->pid = PQbackendPID(conn);
  impl->cancel = CancelToken{std::shared_ptr<pg_cancel>(PQgetCancel(conn), [](pg_cancel* c) { PQfreeCancel(c); }),
                             std::move(p.tls)};
  error_code ec;
  impl->sock.assign(PQsocket(conn), ec);
  if (ec) co_return AppError::io_from(ec);
  asio::co_spawn(impl->strand, run_driver(impl), RethrowFatal{});
  co_return std::make_shared<PgClient>(std::move(impl));
}

namespace {
// Queues a request (with whatever is chained behind it) on the connection.
// The driver sends texts as C strings, which end at a NUL character: the rest would be dropped without a
// word (a key "1\0junk" would match row 1). The server stores no NUL in text either, so such a request
// is refused whole, its chain included, before anything is sent.
std::optional<AppError> nul_refusal(const Request& head) {
  for (const Request* r = &head; r != nullptr; r = r->next.get()) {
    if (r->sql.find('\0') != std::string::npos) return AppError::invalid_input(kNulInSqlText);
    if (!r->params) continue;
    for (const auto& p : *r->params)
      if (p && p->find('\0') != std::string::npos) return AppError::invalid_input(kNulInTextValue);
  }
  return std::nullopt;
}

// On the strand.
void admit(PgClient::Impl& c, const std::shared_ptr<Request>& req) {
  if (auto refusal = nul_refusal(*req)) {
    fail_request(req, *refusal);
    return;
  }
  if (c.closed || c.conn == nullptr) {
    fail_request(req, pg_error_from_text("connection closed"));
    return;
  }
  c.pending.push_back(req);
  if (!c.waiting) return;  // the driver is at work on this thread: it sends the request when it comes to it
  if (c.idle) {
    // Sent from here; the driver's wait for the socket goes on and wakes with the answer.
    c.idle = false;
    std::string end_error;
    if (!start_next(c, end_error)) c.broken = end_error;
    if (!c.broken && !c.flush_pending && c.current) return;
  }
  if (c.sock.is_open()) c.sock.cancel();  // wakes the driver, which waits for the server
}

void enqueue(const std::shared_ptr<PgClient::Impl>& impl, const std::shared_ptr<Request>& req) {
  if (impl->strand.running_in_this_thread()) {
    admit(*impl, req);
    return;
  }
  asio::post(impl->strand, [impl, req] { admit(*impl, req); });
}

// Waits for a request to end. A caller that runs on the connection's strand (and cannot be cancelled)
// is resumed by the driver itself; any other through the request's channel.
Task<void> ended(const PgClient::Impl& impl, std::shared_ptr<Request> req) {
  const auto executor = co_await asio::this_coro::executor;
  const auto cancellation = co_await asio::this_coro::cancellation_state;
  if (executor == asio::any_io_executor(impl.strand) && !cancellation.slot().is_connected()) {
    if (req->finished) co_return;
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        [&req](auto handler) { req->strand_waiter.emplace(std::move(handler)); }, asio::use_awaitable);
    co_return;
  }
  error_code ec;
  co_await req->done.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  // A caller that stops waiting leaves the request to run to its end on the driver.
  if (ec) throw boost::system::system_error(ec);
}

// The results of a queued request once it has ended.
Task<Result<std::vector<PgResult>>> results_of(const PgClient::Impl& impl, std::shared_ptr<Request> req) {
  co_await ended(impl, req);
  if (req->failure) co_return *req->failure;
  co_return std::move(req->results);
}
}  // namespace

Task<Result<std::vector<PgResult>>> PgClient::submit(std::string sql,
                                                     std::optional<std::vector<std::optional<std::string>>> params,
                                                     RowSink on_row, std::vector<unsigned> types) {
  auto req = std::make_shared<Request>();
  req->param_types = std::move(types);
  req->sql = std::move(sql);
  req->params = std::move(params);
  req->on_row = std::move(on_row);
  enqueue(impl_, req);
  co_return co_await results_of(*impl_, std::move(req));
}

Task<Result<std::vector<PgResult>>> PgClient::simple_query(std::string sql) {
  return submit(std::move(sql), std::nullopt, nullptr);
}

Task<Result<std::vector<PgResult>>> PgClient::query_params(std::string sql,
                                                           std::vector<std::optional<std::string>> params) {
  return submit(std::move(sql), std::move(params), nullptr);
}

Task<Result<std::vector<PgResult>>> PgClient::query_typed(std::string sql,
                                                          std::vector<std::optional<std::string>> params,
                                                          std::vector<unsigned> types) {
  return submit(std::move(sql), std::move(params), nullptr, std::move(types));
}

Task<Result<std::vector<PgResult>>> PgClient::query_rows(std::string sql,
                                                         std::vector<std::optional<std::string>> params,
                                                         RowSink on_row) {
  return submit(std::move(sql), std::move(params), std::move(on_row));
}

Task<Result<std::vector<PgResult>>> PgClient::simple_query_rows(std::string sql, RowSink on_row) {
  return submit(std::move(sql), std::nullopt, std::move(on_row));
}

Task<Result<std::vector<PgResult>>> PgClient::describe(std::string sql) {
  auto req = std::make_shared<Request>();
  req->describe = true;
  req->sql = std::move(sql);
  enqueue(impl_, req);
  co_return co_await results_of(*impl_, std::move(req));
}

Task<std::vector<Result<std::vector<PgResult>>>> PgClient::chain(std::vector<Step> steps) {
  std::vector<std::shared_ptr<Request>> requests;
  for (auto& step : steps) {
    auto req = std::make_shared<Request>();
    req->sql = std::move(step.sql);
    req->describe = step.kind == Step::Kind::Describe;
    if (step.kind == Step::Kind::SimpleRows) req->on_row = std::move(step.on_row);
    if (!requests.empty()) req->when = std::move(step.when);
    if (!requests.empty()) requests.back()->next = req;
    requests.push_back(std::move(req));
  }
  std::vector<Result<std::vector<PgResult>>> out;
  if (requests.empty()) co_return out;
  enqueue(impl_, requests.front());
  for (auto& req : requests) {
    co_await ended(*impl_, req);
    if (req->skipped) break;
    if (req->failure) {
      out.emplace_back(*req->failure);
      break;
    }
    out.emplace_back(std::move(req->results));
  }
  co_return out;
}

Task<Status> PgClient::execute(std::string sql) {
  auto results = co_await simple_query(std::move(sql));
  if (!results.ok()) co_return results.take_error();
  co_return first_error(results.value());
}

Task<int> PgClient::transaction_status() {
  auto impl = impl_;
  co_return co_await asio::co_spawn(
      impl->strand,
      [impl]() -> Task<int> {
        co_return impl->conn != nullptr ? static_cast<int>(PQtransactionStatus(impl->conn))
                                        : static_cast<int>(PQTRANS_UNKNOWN);
      },
      asio::use_awaitable);
}

Task<std::optional<std::string>> PgClient::parameter_status(std::string name) {
  auto impl = impl_;
  co_return co_await asio::co_spawn(
      impl->strand,
      [impl, name = std::move(name)]() -> Task<std::optional<std::string>> {
        const char* value = impl->conn != nullptr ? PQparameterStatus(impl->conn, name.c_str()) : nullptr;
        if (value == nullptr) co_return std::nullopt;
        co_return std::string(value);
      },
      asio::use_awaitable);
}

struct PgClient::CopyIn {
  std::shared_ptr<Request> request;
};

namespace {
// Sends the end of the COPY data (a failure when `reason` is set), on the strand.
void end_copy(PgClient::Impl& c, Request& r, const char* reason) {
  auto& flow = *r.copy;
  if (flow.phase != 1 || c.current.get() != &r || c.closed || c.conn == nullptr) return;
  flow.phase = 2;
  if (PQputCopyEnd(c.conn, reason) == 1) {
    const int f = PQflush(c.conn);
    if (f == 1) c.flush_pending = true;
  }  // a failure here is a broken connection, which the driver finds on its next turn
  if (c.sock.is_open()) c.sock.cancel();
}
}  // namespace

Task<Result<std::shared_ptr<PgClient::CopyIn>>> PgClient::copy_in_start(std::string sql) {
  auto req = std::make_shared<Request>();
  req->sql = std::move(sql);
  req->copy = std::make_shared<CopyInFlow>();
  auto impl = impl_;
  enqueue(impl, req);
  error_code ec;
  co_await req->copy->started.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    // Nobody waits any more: a COPY that starts later is ended at once, one already started is failed.
    asio::post(impl->strand, [impl, req] {
      req->copy->abandoned = true;
      end_copy(*impl, *req, "the COPY was abandoned");
    });
    throw boost::system::system_error(ec);
  }
  if (req->copy->phase == 0) {
    if (req->failure) co_return *req->failure;
    if (auto e = first_error(req->results); !e.ok()) co_return e.take_error();
  }
  co_return std::make_shared<CopyIn>(CopyIn{std::move(req)});
}

Task<Status> PgClient::copy_in_put(std::shared_ptr<CopyIn> copy, std::string data) {
  auto put = std::make_shared<CopyPut>();
  auto impl = impl_;
  auto req = copy->request;
  asio::post(impl->strand, [impl, req, put, data = std::move(data)] {
    auto& flow = *req->copy;
    if (impl->closed || impl->conn == nullptr || impl->current != req || flow.phase != 1) {
      put->complete(req->failure ? *req->failure : pg_error_from_text("no COPY in progress"));
      return;
    }
    if (PQputCopyData(impl->conn, data.data(), static_cast<int>(data.size())) != 1) {
      put->complete(pg_error_from_text(PQerrorMessage(impl->conn)));
      return;
    }
    const int f = PQflush(impl->conn);
    if (f < 0) {
      put->complete(pg_error_from_text(PQerrorMessage(impl->conn)));
      return;
    }
    if (f == 0) {
      put->complete();
      return;
    }
    // The rest goes out when the socket takes it; the driver completes the write then.
    impl->flush_pending = true;
    flow.waiting_put = put;
    if (impl->sock.is_open()) impl->sock.cancel();
  });
  error_code ec;
  co_await put->done.async_receive(asio::redirect_error(asio::use_awaitable, ec));
  if (ec) throw boost::system::system_error(ec);
  if (put->failure) co_return *put->failure;
  co_return ok_status();
}

Task<Result<std::vector<PgResult>>> PgClient::copy_in_end(std::shared_ptr<CopyIn> copy) {
  auto impl = impl_;
  auto req = copy->request;
  asio::post(impl->strand, [impl, req] { end_copy(*impl, *req, nullptr); });
  co_return co_await results_of(*impl, std::move(req));
}

void PgClient::copy_in_abort(std::shared_ptr<CopyIn> copy, std::string reason) {
  auto impl = impl_;
  asio::post(impl->strand, [impl, req = copy->request, reason = std::move(reason)] {
    req->copy->abandoned = true;
    end_copy(*impl, *req, reason.c_str());
  });
}

bool PgClient::is_closed() const { return impl_->closed.load(); }
asio::any_io_executor PgClient::executor() const { return impl_->strand; }
CancelToken PgClient::cancel_token() const { return impl_->cancel; }
int PgClient::backend_pid() const { return impl_->pid; }

Status first_error(const std::vector<PgResult>& results) {
  for (const auto& r : results) {
    const auto st = PQresultStatus(r.get());
    if (st == PGRES_FATAL_ERROR || st == PGRES_BAD_RESPONSE) return pg_error_from(r.get());
  }
  return ok_status();
}

}  // namespace pelmora
