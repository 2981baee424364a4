/*
 * Sends blocking HTTP requests through libcurl and, when the options allow, follows redirects
 * itself. A send checks the headers, takes a slot from the shared idle list or makes one, runs one
 * hop per URL and puts the slot back so that its open connections can be reused. During a hop,
 * on_header and on_body run on the sending thread and fill one Exchange, which also tells the wait
 * loop which deadline applies. The mutex guards the idle list; a slot in use belongs to a single
 * send. Options and trust roots are set by build and only read afterwards.
 */
#include "backend/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <mutex>
#include <optional>

#include "core/ascii_case.hpp"
#include "core/curl_setup.hpp"

namespace ql::backend {

namespace {

using Clock = std::chrono::steady_clock;

using core::ascii_lower;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};
struct EasyDeleter {
  void operator()(CURL* e) const { curl_easy_cleanup(e); }
};
struct SlistDeleter {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct UrlDeleter {
  void operator()(CURLU* u) const { curl_url_cleanup(u); }
};
// One transfer at a time: a multi handle (which owns the idle connections) and its easy handle.
struct Slot {
  // Declared before the easy handle and so destroyed after it, the order libcurl expects.
  std::unique_ptr<CURLM, MultiDeleter> multi{curl_multi_init()};
  std::unique_ptr<CURL, EasyDeleter> easy{curl_easy_init()};
  bool valid() const { return multi && easy; }
};

// What the callbacks collect during one hop.
struct Exchange {
  Response response;
  std::size_t max_body = kDefaultMaxBodyBytes;
  // The body reached max_body: the transfer was stopped there on purpose.
  bool cut = false;
  // Set at the blank line that ends a final header block. Until then hop waits on the header
  // deadline and has no answer to return.
  bool headers_done = false;
  Clock::time_point headers_at;
};

// libcurl hands over one header line per call, without a terminating zero. Returning the full size
// lets the transfer go on, so a line without a colon is skipped rather than treated as an error.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    // A new answer block (an interim 1xx answer comes before the final one).
    ex->response.headers.clear();
    // "HTTP/1.1 200 OK" has its first space at index 8; the number read from index 9 stops at the
    // next space and gives 200.
    auto space = line.find(' ');
    ex->response.status = space == std::string_view::npos ? 0 : std::atol(line.data() + space + 1);
    return line.size();
  }
  if (line == "\r\n" || line == "\n") {
    // The blank line after a 100 block does not count, so the header deadline keeps running until
    // the final block ends. A status of 0, from a status line without a number, does count as
    // final.
    if (ex->response.status >= 200 || ex->response.status < 100) {
      ex->headers_done = true;
      ex->headers_at = Clock::now();
    }
    return line.size();
  }
  auto colon = line.find(':');
  if (colon != std::string_view::npos) {
    // ASCII white space only, whatever the process locale.
    auto trim = [](std::string_view s) {
      constexpr std::string_view kSpace = " \t\r\n\v\f";
      const auto begin = s.find_first_not_of(kSpace);
      // A blank text has no last visible character either, so it must leave before the length is
      // worked out.
      if (begin == std::string_view::npos) return std::string_view();
      return s.substr(begin, s.find_last_not_of(kSpace) - begin + 1);
    };
    // Only the first colon splits the line: "Host: a:80" becomes "Host" and "a:80".
    ex->response.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                      std::string(trim(line.substr(colon + 1))));
  }
  return line.size();
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* ex = static_cast<Exchange*>(user);
  // With a limit of 10, 8 bytes held and a chunk of 5, room is 2: two bytes are kept and the
  // transfer is cut. The inner min keeps the unsigned subtraction from wrapping.
  const std::size_t room = ex->max_body - std::min(ex->max_body, ex->response.body.size());
  ex->response.body.append(data, std::min(room, size * count));
  // A chunk that fills the room exactly is no cut; that happens only if more bytes follow.
  if (size * count <= room) return size * count;
  // Nothing more is read: a short count ends the transfer.
  ex->cut = true;
  return 0;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

// Gives none when the address does not parse. The default port is filled in and case is levelled,
// so an https address without a port equals the same host written with port 443.
std::optional<Origin> origin_of(const std::string& url) {
  std::unique_ptr<CURLU, UrlDeleter> u(curl_url());
  if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return std::nullopt;
  Origin o;
  auto part = [&](CURLUPart which, unsigned flags, std::string& out) {
    char* value = nullptr;
    if (curl_url_get(u.get(), which, &value, flags) != CURLUE_OK) return false;
    // libcurl allocates the text, so it is copied and then released with curl_free.
    out = value;
    curl_free(value);
    return true;
  };
  if (!part(CURLUPART_SCHEME, 0, o.scheme) || !part(CURLUPART_HOST, 0, o.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, o.port)) {
    return std::nullopt;
  }
  o.scheme = ascii_lower(o.scheme);
  o.host = ascii_lower(o.host);
  return o;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct BackendClient::Impl {
  ClientOptions options;
  std::shared_ptr<const core::TrustRoots> trust;
  std::mutex mutex;
  std::vector<std::unique_ptr<Slot>> idle;

  // Limits the slots kept, not the sends in progress: if nine sends end together on an empty list,
  // the ninth slot is destroyed with its connections.
  static constexpr std::size_t kMaxIdleSlots = 8;

  // The slot returned last is taken first. A new one is created outside the lock, so other threads
  // need not wait for libcurl; null means that creation failed.
  std::unique_ptr<Slot> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto slot = std::move(idle.back());
        idle.pop_back();
        return slot;
      }
    }
    auto slot = std::make_unique<Slot>();
    if (!slot->valid()) return nullptr;
    return slot;
  }

  void give_back(std::unique_ptr<Slot> slot) {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleSlots) idle.push_back(std::move(slot));
  }

  // One request and its answer, without following redirects.
  struct Hop {
    SendResult result;
    std::string redirect_url;  // resolved Location of a 3xx answer, else empty
  };
  Hop hop(Slot& slot, const Request& request, Clock::time_point header_deadline,
          Clock::time_point whole_deadline);
  SendResult send(const Request& request);
};

// Fails only if no final header block arrived. Once one has, a broken or late body still gives a
// Response, with body_complete false.
BackendClient::Impl::Hop BackendClient::Impl::hop(Slot& slot, const Request& request,
                                                  Clock::time_point header_deadline,
                                                  Clock::time_point whole_deadline) {
  CURL* e = slot.easy.get();
  // Clears the previous request's method, body pointer and callbacks. The open connections stay,
  // since the multi handle holds them.
  curl_easy_reset(e);
  Exchange ex;
  if (request.max_body_bytes) ex.max_body = *request.max_body_bytes;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  auto add_header = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(headers.get(), line.c_str());
    // The returned head is usually the pointer already held. It is released first, because a plain
    // reset would free the list that was just extended.
    if (next != nullptr) {
      (void)headers.release();
      headers.reset(next);
    }
  };
  bool has_content_type = false;
  for (const auto& [name, value] : request.headers) {
    add_header(name + ": " + value);
    if (ascii_lower(name) == "content-type") has_content_type = true;
  }
  // No header of the client's own beyond what HTTP needs.
  add_header("Accept:");
  // A name with nothing after the colon removes libcurl's own header. Without this one, libcurl
  // may hold back a larger body while it waits for a 100 answer.
  add_header("Expect:");
  // Otherwise libcurl would label the body as form data.
  if (!has_content_type) add_header("Content-Type:");

  core::apply_common_options(e, *trust);
  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, long(options.connect_timeout.count()));
  // send must check each target first; libcurl only reports where the redirect leads.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  // libcurl keeps the pointer without copying the list, so the list must live until the handle is
  // removed below.
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &ex);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &ex);
  const char* custom_method = nullptr;
  switch (request.method) {
    case Method::get:
      curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
      break;
    case Method::post:
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      break;
    case Method::put:
      custom_method = "PUT";
      break;
    case Method::del:
      custom_method = "DELETE";
      break;
  }
  // This changes only the method word; PUT still travels through libcurl's POST path with the body
  // set below.
  if (custom_method != nullptr) curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, custom_method);
  if (request.body || request.method == Method::post || request.method == Method::put) {
    // The request outlives the transfer, so libcurl reads the body where it is.
    const char* data = request.body ? request.body->data() : "";
    const std::size_t size = request.body ? request.body->size() : 0;
    // The explicit size lets a body contain zero bytes, which would otherwise end it early.
    curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(size));
    curl_easy_setopt(e, CURLOPT_POSTFIELDS, data);
  }

  CURLM* m = slot.multi.get();
  if (curl_multi_add_handle(m, e) != CURLM_OK) {
    return {std::unexpected(SendFailure{"could not start the transfer"}), {}};
  }
  std::optional<CURLcode> done;
  bool timed_out = false;
  for (;;) {
    int running = 0;
    if (curl_multi_perform(m, &running) != CURLM_OK) {
      done = CURLE_FAILED_INIT;
      break;
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) done = msg->data.result;
    }
    // Checked before the deadline, so an answer that completes in the last round still counts.
    if (done) break;
    const auto now = Clock::now();
    // With the default time-outs, headers that arrive after 3 s move the deadline from 10 s to 13
    // s, unless the request's own limit comes first.
    const auto deadline = std::min(
        ex.headers_done ? ex.headers_at + options.body_timeout : header_deadline, whole_deadline);
    if (now >= deadline) {
      timed_out = true;
      break;
    }
    const auto wait = std::min<Clock::duration>(deadline - now, std::chrono::milliseconds(250));
    // Rounding up turns a remaining 0.4 ms into 1 ms; a wait of 0 would make the loop spin.
    const int wait_ms =
        std::max(1, int(std::chrono::ceil<std::chrono::milliseconds>(wait).count()));
    curl_multi_poll(m, nullptr, 0, wait_ms, nullptr);
  }
  char* redirect = nullptr;
  if (done == CURLE_OK) curl_easy_getinfo(e, CURLINFO_REDIRECT_URL, &redirect);
  // The text belongs to the easy handle, hence the copy. A 3xx answer whose body was cut or timed
  // out leaves it empty, and send then returns that answer unfollowed.
  std::string redirect_url = redirect != nullptr ? redirect : "";
  // The handle holds the addresses of ex and the header list, so it must leave the multi handle
  // before they go out of scope.
  curl_multi_remove_handle(m, e);

  if (!ex.headers_done) {
    return {std::unexpected(
                SendFailure{timed_out ? "no answer before the time-out"
                                      : curl_easy_strerror(done.value_or(CURLE_FAILED_INIT))}),
            {}};
  }
  ex.response.body_complete =
      !timed_out && (done == CURLE_OK || (ex.cut && done == CURLE_WRITE_ERROR));
  return {std::move(ex.response), std::move(redirect_url)};
}

SendResult BackendClient::Impl::send(const Request& original) {
  // A line break inside a header (a token or a value from elsewhere) would add lines of its own
  // to the request; such a request is never sent.
  const bool clean = std::ranges::none_of(original.headers, [](const auto& h) {
    // The explicit length of 3 keeps the zero byte in the search set; a plain literal would end
    // before it.
    return (h.first + h.second).find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
  });
  if (!clean) return std::unexpected(SendFailure{"a header holds a line break"});
  auto slot = take();
  if (!slot) return std::unexpected(SendFailure{"could not create a transfer"});
  const auto started = Clock::now();
  // Fixed once for all hops: if two redirects use up 8 of the default 10 s, the third hop has 2 s
  // left to deliver its headers.
  const auto header_deadline = started + options.header_timeout;
  const auto whole_deadline =
      original.time_limit ? started + *original.time_limit : Clock::time_point::max();
  // Every later hop is compared with this first origin, not with the hop before it.
  const auto origin = origin_of(original.url);
  Request request = original;
  for (int redirects = 0;; ++redirects) {
    auto [result, next] = hop(*slot, request, header_deadline, whole_deadline);
    if (!result || options.max_redirects == 0 || !is_redirect(result->status)) {
      give_back(std::move(slot));
      return result;
    }
    const auto next_origin = next.empty() ? std::nullopt : origin_of(next);
    const bool same_origin = next_origin && origin && *next_origin == *origin;
    if (!next_origin || next_origin->scheme != "https" ||
        (!same_origin && !options.redirects_to_any_host)) {
      // Not ours to follow: the caller reads the 3xx answer as an error answer.
      give_back(std::move(slot));
      return result;
    }
    // With a maximum of 2, redirects are followed at counts 0 and 1; a third one arrives at count
    // 2 and fails.
    if (redirects >= options.max_redirects) {
      give_back(std::move(slot));
      return std::unexpected(SendFailure{"too many redirects"});
    }
    const long status = result->status;
    // 303 turns every method into GET, while 301 and 302 do so for POST alone; 307 and 308 repeat
    // the method and body.
    if (status == 303 || ((status == 301 || status == 302) && request.method == Method::post)) {
      request.method = Method::get;
      request.body.reset();
      std::erase_if(request.headers,
                    [](const auto& h) { return ascii_lower(h.first) == "content-type"; });
    }
    // The removal lasts for the rest of the chain, even if a later hop returns to the first
    // origin.
    if (!same_origin) {
      std::erase_if(request.headers, [](const auto& h) {
        const auto name = ascii_lower(h.first);
        return name == "authorization" || name == "cookie";
      });
    }
    request.url = std::move(next);
  }
}

std::expected<BackendClient, std::string> BackendClient::build(ClientOptions options) {
  // Must come before any libcurl handle is created.
  if (auto ready = core::curl_ready(); !ready) return std::unexpected(ready.error());
  auto impl = std::make_shared<Impl>();
  // Reads the options before they are moved into impl below.
  auto trust = core::TrustRoots::load(options.extra_ca_pem);
  if (!trust) return std::unexpected(trust.error());
  impl->trust = std::move(*trust);
  impl->options = std::move(options);
  // Creating one slot now reports a failure here and leaves a slot ready for the first send.
  auto first = std::make_unique<Slot>();
  if (!first->valid()) return std::unexpected("could not create a transfer");
  impl->idle.push_back(std::move(first));
  return BackendClient(std::move(impl));
}

SendResult BackendClient::send(const Request& request) const {
  return impl_->send(request);
}

}  // namespace ql::backend
