/*
 * Receives the browser's redirect on a loopback socket and turns it into a code and state or a
 * cancellation. bind_google_loopback makes the socket, start moves it into a new thread, and that
 * thread runs one poll loop that accepts, reads, judges and answers connections until a matching
 * redirect, a cancel, a failed accept or the deadline ends it. The parsing and page functions keep
 * no state. The threads share with their owner the mutex-guarded active entry, plus a Wake through
 * which cancel reaches the loop.
 */
#include "auth/loopback_listener.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <iostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "auth/form_query.hpp"
#include "core/utf8.hpp"

namespace ql::auth {

nlohmann::json write_google_callback(const GoogleCallback& callback) {
  // The trip through text converts the ordered object to the plain json type; dump() throws if a
  // string is not valid UTF-8.
  nlohmann::ordered_json out{{"code", callback.code}, {"state", callback.state}};
  return nlohmann::json::parse(out.dump());
}

// ---- Request parsing -----------------------------------------------------------------------

namespace {

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Splits at runs of white space, so no word is ever empty. The results are views into the
// argument, which must outlive them.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_space(line[i])) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

LoopbackRequest parse_loopback_request(std::string_view head) {
  // This copy owns the bytes that the line, its words and the target all view, so it has to live
  // until the query is decoded. Without a line break the whole text counts as the request line.
  const std::string text = core::utf8_lossy(head);
  const std::string_view line = std::string_view(text).substr(0, text.find("\r\n"));
  const auto parts = words(line);
  LoopbackRequest ignored;
  if (parts.size() < 2 || parts[0] != "GET") return ignored;
  std::string_view target = parts[1];
  // Only the root of this origin: "/", "/?..." or "?..." (no authority, no other path).
  if (const auto hash = target.find('#'); hash != std::string_view::npos)
    target = target.substr(0, hash);
  const auto question = target.find('?');
  // For "/?code=a&state=b" the question mark is at 1 and the path is "/"; for "?code=a" it is at 0
  // and the path is empty. A target of "#x" is cut to nothing and has no question mark, so the
  // second test below ignores it.
  const std::string_view path = target.substr(0, question);
  if (path != "/" && !path.empty()) return ignored;
  if (path.empty() && question != 0) return ignored;
  const std::string_view query =
      question == std::string_view::npos ? std::string_view{} : target.substr(question + 1);

  std::vector<std::string> codes, states;
  bool error = false;
  for (auto& [name, value] : decode_form_query(query)) {
    if (name == "code") codes.push_back(std::move(value));
    if (name == "state") states.push_back(std::move(value));
    if (name == "error") error = true;
  }
  // A repeated code or state is refused rather than guessed at.
  if (codes.size() > 1 || states.size() > 1) return ignored;
  // Applied to success answers only: exactly one value, not empty, at most 4096 bytes after
  // decoding.
  const auto usable = [](const std::vector<std::string>& v) {
    return v.size() == 1 && !v[0].empty() && v[0].size() <= kMaxCallbackValue;
  };
  // An error parameter wins over a code, whatever its value. Its state is passed on without the
  // length check, since the listener only compares it with the expected one.
  if (error) {
    LoopbackRequest answer{
        .kind = LoopbackRequest::Kind::error_answer, .callback = {}, .error_state = std::nullopt};
    if (!states.empty()) answer.error_state = states[0];
    return answer;
  }
  if (!usable(codes) || !usable(states)) return ignored;
  return {.kind = LoopbackRequest::Kind::success,
          .callback = {codes[0], states[0]},
          .error_state = std::nullopt};
}

// ---- The page ------------------------------------------------------------------------------

namespace {

struct PageTexts {
  std::string_view code, done, cancelled, message;
};

// English must stay first, because the lookup falls back to the first entry.
constexpr std::array<PageTexts, 8> kPages = {{
    {"en", "All set!", "Sign-in cancelled", "You can close this tab and go back to the launcher."},
    {"de", "Fertig!", "Anmeldung abgebrochen",
     "Du kannst diesen Tab schließen und zum Launcher zurückkehren."},
    {"es", "¡Listo!", "Inicio de sesión cancelado",
     "Puedes cerrar esta pestaña y volver al launcher."},
    {"fr", "C\u2019est fait !", "Connexion annulée",
     "Tu peux fermer cet onglet et revenir au launcher."},
    {"it", "Fatto!", "Accesso annullato", "Puoi chiudere questa scheda e tornare al launcher."},
    {"ja", "完了しました", "ログインがキャンセルされました",
     "このタブを閉じて、ランチャーに戻ってください。"},
    {"pt-BR", "Pronto!", "Login cancelado", "Você pode fechar esta aba e voltar ao launcher."},
    {"ru", "Готово!", "Вход отменён", "Можно закрыть эту вкладку и вернуться в лаунчер."},
}};

// The match is exact and case-sensitive: "pt-BR" finds its entry, while "pt" gives English.
const PageTexts& page_texts(std::string_view code) {
  for (const PageTexts& page : kPages)
    if (page.code == code) return page;
  return kPages[0];
}

}  // namespace

std::string_view page_locale(std::string_view code) {
  return page_texts(code).code;
}

std::string loopback_page(std::string_view locale, bool success) {
  // Only fixed texts go into the page; the language is one of the eight codes.
  const PageTexts& page = page_texts(locale);
  const std::string_view title = success ? page.done : page.cancelled;
  // Doubled braces in the style rules are literal braces to fmt; single ones are the five values
  // below, with the title used twice.
  return fmt::format(
      "<!doctype html><html lang=\"{}\"><head><meta charset=\"utf-8\"><meta name=\"viewport\" "
      "content=\"width=device-width\"><title>{}</title><style>body{{margin:0;min-height:100vh;"
      "display:grid;place-items:center;background:#111317;color:#e8e6e1;font:16px/1.5 "
      "system-ui,sans-serif}}main{{max-width:28rem;padding:2rem;text-align:center}}h1{{font-size:"
      "1.4rem}}</style></head><body><main><h1>{}</h1><p>{}</p></main></body></html>",
      page.code, title, title, page.message);
}

std::string loopback_response(std::string_view status, std::string_view body) {
  // Content-Length counts bytes, which is what size() gives for UTF-8 text, so accented or
  // Japanese pages are not cut short.
  return fmt::format(
      "HTTP/1.1 {}\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: {}\r\n"
      "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\nConnection: close\r\n\r\n{}",
      status, body.size(), body);
}

// ---- The socket ----------------------------------------------------------------------------

std::expected<LoopbackSocket, std::string> bind_google_loopback() {
  auto bound = platform::listen_on_loopback();
  if (!bound) return std::unexpected(std::string(kGooglePrepareFailed));
  return LoopbackSocket(std::move(bound->socket), bound->port);
}

// ---- The listener --------------------------------------------------------------------------

// How a cancel reaches a listener: a flag set once, and an event its poll watches.
struct GoogleLoopback::Wake {
  // The flag is what the loop tests; the event only interrupts its wait.
  std::atomic<bool> flag{false};
  platform::WakeEvent event;
  void ring() {
    // The flag is set before the event rings, so a woken loop finds it set. The exchange lets only
    // the first caller ring.
    if (!flag.exchange(true)) event.ring();
  }
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadPiece = 2048;
constexpr std::size_t kHeadLimit = 16384;
// Given with the answer to the real redirect only; refuse passes zero, because one thread serves
// all connections and should not linger on an unwanted one.
constexpr std::chrono::milliseconds kDrainWait{500};

// The read deadline is fixed when the connection is accepted and does not move as bytes arrive, so
// a slow sender cannot extend it.
struct Connection {
  platform::Socket socket;
  std::string head;
  Clock::time_point read_deadline;
};

// 404 with an empty body; what the client already sent is read away, so the close does not
// reset the connection before the client has read the answer.
void refuse(Connection& c) {
  platform::answer_and_finish(c.socket, loopback_response("404 Not Found", ""), kHeadLimit,
                              std::chrono::milliseconds(0));
  // An empty socket marks the entry as finished; the loop erases such entries after its pass.
  c.socket = platform::Socket();
}

// "complete" means that reading is over and the head should be judged, not that the head is well
// formed.
enum class ReadState { waiting, complete, failed_empty };

ReadState read_some(Connection& c) {
  if (c.head.size() >= kHeadLimit) return ReadState::complete;
  switch (platform::read_available(c.socket, c.head, kReadPiece)) {
    case platform::ReadOutcome::nothing:
      return ReadState::waiting;
    case platform::ReadOutcome::failed:
      // Bytes that arrived before the failure may already hold the whole request line, so they are
      // still judged.
      return c.head.empty() ? ReadState::failed_empty : ReadState::complete;
    case platform::ReadOutcome::closed:
      return ReadState::complete;
    case platform::ReadOutcome::data:
      break;
  }
  if (c.head.find("\r\n\r\n") != std::string::npos || c.head.size() >= kHeadLimit)
    return ReadState::complete;
  return ReadState::waiting;
}

// Owns the listening socket and all connections, so both close on every return. Each turn checks
// for an end, waits for the sockets or the nearest deadline, serves the existing connections and
// then accepts at most one new one.
[[nodiscard]] LoopbackResult run_google_loopback(LoopbackSocket socket, const std::string& locale,
                                                 const std::string& expected_state,
                                                 GoogleLoopback::Wake& wake,
                                                 const LoopbackLimits& limits) {
  const auto cancelled = [] { return std::unexpected(std::string(kGoogleCancelled)); };
  const Clock::time_point deadline = Clock::now() + limits.timeout;
  std::vector<Connection> connections;

  // What a finished request head means for the flow; none to go on waiting.
  const auto judge = [&](Connection& c) -> std::optional<LoopbackResult> {
    const LoopbackRequest request = parse_loopback_request(c.head);
    using Kind = LoopbackRequest::Kind;
    // An ignored request has no error state, and an empty optional never equals a string, so it
    // cannot count as ours. An error answer without a state is refused for the same reason.
    const bool ours = request.kind == Kind::success ? request.callback.state == expected_state
                                                    : request.error_state == expected_state;
    if (request.kind == Kind::ignored || !ours) {
      if (request.kind != Kind::ignored)
        std::cerr << "[google loopback] refused a redirect of another sign-in\n";
      refuse(c);
      return std::nullopt;
    }
    const bool success = request.kind == Kind::success;
    // The page is sent before the result is returned, so the browser has its answer before the
    // callback runs.
    platform::answer_and_finish(c.socket,
                                loopback_response("200 OK", loopback_page(locale, success)),
                                kHeadLimit, kDrainWait);
    c.socket = platform::Socket();
    if (success) return request.callback;
    return cancelled();
  };

  for (;;) {
    if (wake.flag.load() || Clock::now() >= deadline) return cancelled();
    // The listening socket takes index 0, so connection i is found at i + 1 in the readiness list.
    // The pointers into the vector hold because it is not changed before the wait ends.
    std::vector<const platform::Socket*> sockets{&socket.socket()};
    Clock::time_point next = deadline;
    for (const Connection& c : connections) {
      sockets.push_back(&c.socket);
      next = std::min(next, c.read_deadline);
    }
    // Rounding up avoids waking early and spinning: with 0.4 ms left the wait is 1 ms, not 0.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
    const platform::Readable ready = platform::wait_readable(wake.event, sockets, wait);
    if (ready.woken) continue;  // the flag is set; checked above

    const Clock::time_point now = Clock::now();
    for (std::size_t i = 0; i < connections.size(); ++i) {
      Connection& c = connections[i];
      ReadState state = ReadState::waiting;
      if (ready.sockets[i + 1]) state = read_some(c);
      // When time runs out, a head without its closing blank line is judged by what it has; a full
      // request line with the right state still succeeds.
      if (state == ReadState::waiting && now >= c.read_deadline)
        state = c.head.empty() ? ReadState::failed_empty : ReadState::complete;
      if (state == ReadState::failed_empty) {
        refuse(c);
      } else if (state == ReadState::complete) {
        if (auto result = judge(c)) return *std::move(result);
      }
    }
    // Erasing waits until the pass is over, since removing an entry earlier would shift the
    // indices away from the readiness list.
    std::erase_if(connections, [](const Connection& c) { return !c.socket.valid(); });

    // Accepting comes last because a new connection has no place in this turn's readiness list; it
    // is first read on the next turn.
    if (ready.sockets[0]) {
      auto [outcome, accepted] = platform::accept_connection(socket.socket());
      if (outcome == platform::AcceptOutcome::failed) return cancelled();
      if (outcome == platform::AcceptOutcome::accepted && !platform::peer_is_this_user(accepted)) {
        // Another local user's program: closed unread, whatever it would send.
        std::cerr << "[google loopback] refused a connection of another local user\n";
      } else if (outcome == platform::AcceptOutcome::accepted) {
        // New entries go to the back and erasing keeps the order, so the front is the oldest. The
        // limit must be at least 1, as front() needs an element.
        if (connections.size() >= limits.max_connections) {
          // The oldest connection makes room, so a flood cannot shut the browser out.
          refuse(connections.front());
          connections.erase(connections.begin());
        }
        connections.push_back({std::move(accepted), {}, Clock::now() + limits.read_timeout});
      }
    }
  }
}

}  // namespace

// The threads use this object's mutex and active entry, so they are joined before the members are
// destroyed.
GoogleLoopback::~GoogleLoopback() {
  stop();
}

// The threads are moved out under the lock but joined without it, because an ending listener takes
// the same mutex to clear its entry. The done callback must not call this: its thread would be
// joining itself.
void GoogleLoopback::stop() {
  cancel();
  std::vector<std::jthread> threads;
  {
    std::scoped_lock lock(mutex_);
    threads = std::move(threads_);
  }
  threads.clear();  // joins
}

void GoogleLoopback::start(LoopbackSocket socket, std::string locale, std::string expected_state,
                           std::function<void(const LoopbackResult&)> done, LoopbackLimits limits) {
  // Called before the lock is taken, since cancel locks the same non-recursive mutex.
  cancel();
  auto wake = std::make_shared<Wake>();
  // Read now, because the socket is moved into the thread's function below.
  const std::uint16_t port = socket.port();
  std::scoped_lock lock(mutex_);
  active_ = Entry{port, wake};
  threads_.emplace_back(
      [this, wake, port, socket = std::move(socket), locale = std::string(page_locale(locale)),
       expected_state = std::move(expected_state), done = std::move(done), limits]() mutable {
        const LoopbackResult result =
            run_google_loopback(std::move(socket), locale, expected_state, *wake, limits);
        wake->flag.store(true);
        {
          std::scoped_lock lock(mutex_);
          // If a newer listener on another port has replaced the entry, it is left alone: one
          // ending on 50000 does not clear an entry for 50001.
          if (active_ && active_->port == port) active_.reset();
        }
        // Runs after the entry is cleared and with the mutex free, so the callback can start
        // another listener.
        done(result);
      });
}

void GoogleLoopback::cancel() {
  std::optional<Entry> entry;
  {
    std::scoped_lock lock(mutex_);
    entry = std::exchange(active_, std::nullopt);
  }
  // The shared pointer keeps the Wake alive even if the listener ends meanwhile. Cancel does not
  // wait for the thread; its report comes later.
  if (entry) entry->wake->ring();
}

std::optional<std::uint16_t> GoogleLoopback::waiting_port() {
  std::scoped_lock lock(mutex_);
  if (!active_) return std::nullopt;
  return active_->port;
}

}  // namespace ql::auth
