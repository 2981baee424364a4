/*
 * Compares installed files with the hashes listed in public GitHub releases and reports one row
 * per file. compare_with_public_builds fills the rows in order from one ProvenanceInputs, which
 * also carries the fetch and hash callbacks. The launcher is checked against the single release
 * named by its own version, the two extras are searched for by hash across several releases, and
 * the runtime is hashed without a comparison. Problems become a row's status and note instead of
 * an error result, and report_json turns the finished report into JSON.
 */
#include "runtime/provenance.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "backend/http_client.hpp"
#include "core/ascii_case.hpp"
#include "core/hex.hpp"
#include "core/utf8.hpp"

namespace ql::runtime {
namespace {

constexpr char kLauncherFile[] = "launcher.exe";
constexpr char kCouldntReachGitHub[] = "Couldn't reach GitHub.";
constexpr char kOwnFileUnreadable[] = "This launcher could not read its own file.";
constexpr char kNoLauncherLine[] = "The release's checksum file has no launcher.exe line.";
constexpr char kLocateGameFirst[] = "Locate the game first.";
constexpr char kNotInstalled[] = "Not installed.";
constexpr char kReleaseListUnreadable[] = "Couldn't read the public releases from GitHub.";
constexpr char kRuntimeReleasesUnreadable[] =
    "Couldn't read the public runtime releases from GitHub.";
constexpr char kOperatorBuildNote[] =
    "Built by the official server's operator: it needs the game's SDK headers, which are not "
    "public. Its source is public, and the launcher checks the runtime's signature before "
    "installing it.";

std::string launcher_not_published_note(std::string_view release) {
  return "No public release " + std::string(release) +
         " lists an installed launcher.exe (releases before 0.1.65 do not), so this launcher "
         "cannot be matched.";
}
std::string launcher_match_note(std::string_view release) {
  return "Identical to the launcher.exe of the public release " + std::string(release) + ".";
}
std::string launcher_differs_note(std::string_view release) {
  return "Not the launcher.exe of the public release " + std::string(release) +
         ": this launcher was built elsewhere or changed.";
}
std::string extras_match_note(std::string_view name, std::string_view tag) {
  return "Identical to " + std::string(name) + " of the public release " + std::string(tag) + ".";
}
std::string extras_not_published_note(std::size_t searched) {
  return "No public runtime release (" + std::to_string(searched) +
         " searched) has this file: it was built by the server operator before the public "
         "builds (runtime 0.2.136 and earlier), or it was changed.";
}

// The status stays at the struct's default, `unavailable`, and the hashes stay empty until a
// caller fills them.
PublicBuildFile file_row(std::string name, std::string label) {
  PublicBuildFile row;
  row.name = std::move(name);
  row.label = std::move(label);
  return row;
}

// Serves both version parts and Content-Length. The digit test refuses empty text, signs and
// spaces; from_chars then refuses what does not fit, such as 18446744073709551616, one more than
// the 64-bit maximum.
std::optional<unsigned long long> plain_number(std::string_view text) {
  if (text.empty() ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  unsigned long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::string> path_text(const std::optional<std::filesystem::path>& path) {
  if (!path) return std::nullopt;
  return core::utf8_lossy(path->string());
}

// No path, no hasher and a hasher that gives nothing all look the same to the callers, which
// report the file as missing.
std::optional<std::string> hash_of(const ProvenanceInputs& in,
                                   const std::optional<std::filesystem::path>& path) {
  if (!path || !in.hash) return std::nullopt;
  return in.hash(*path);
}

std::string url_of(std::string_view origin, std::string_view path) {
  return std::string(origin) + std::string(path);
}

// Version 0.2.0 leads to the release launcher-v0.2.0 and its INSTALLED-SHA256SUMS. Each early
// return leaves a complete row, since the release, path and installed hash are filled in before
// the first test.
PublicBuildFile launcher_row(const ProvenanceInputs& in) {
  PublicBuildFile row = file_row(kLauncherFile, "Launcher");
  const std::string release = "launcher-v" + in.launcher_version;
  row.release = release;
  row.path = path_text(in.launcher_path);
  row.installed_sha256 = hash_of(in, in.launcher_path);
  auto set = [&row](BuildFileStatus status, std::string note) {
    row.status = status;
    row.note = std::move(note);
  };
  // Without an installed hash there is nothing to compare, so no request is made.
  if (!row.installed_sha256) {
    set(BuildFileStatus::missing, kOwnFileUnreadable);
    return row;
  }
  if (!in.fetch) {
    set(BuildFileStatus::unavailable, kCouldntReachGitHub);
    return row;
  }
  const auto sums = (*in.fetch)(
      url_of(in.source.download_origin, "/" + in.source.repository + "/releases/download/" +
                                            release + "/INSTALLED-SHA256SUMS"),
      kChecksumBodyLimit);
  // A missing checksum file is an answer about the release and gets its own status; a failed
  // request says nothing about it and leaves the row `unavailable`.
  if (sums.kind == PublicText::Kind::not_published) {
    set(BuildFileStatus::not_published, launcher_not_published_note(release));
    return row;
  }
  if (sums.kind == PublicText::Kind::failed) {
    set(BuildFileStatus::unavailable, kCouldntReachGitHub);
    return row;
  }
  const auto lines = parse_sha256sums(sums.body);
  const auto line = lines.find(kLauncherFile);
  if (line == lines.end()) {
    set(BuildFileStatus::unavailable, kNoLauncherLine);
    return row;
  }
  // Set before the comparison, so the report carries both hashes whether they match or differ.
  row.published_sha256 = line->second;
  if (hashes_differ(*row.installed_sha256, line->second))
    set(BuildFileStatus::differs, launcher_differs_note(release));
  else
    set(BuildFileStatus::match, launcher_match_note(release));
  return row;
}

std::optional<std::filesystem::path> beside_game(const ProvenanceInputs& in,
                                                 std::string_view name) {
  if (!in.game_folder) return std::nullopt;
  return *in.game_folder / std::filesystem::path(std::string(name));
}

// Rows that are already missing or matched keep their own notes.
void set_unavailable_notes(std::vector<PublicBuildFile*>& rows, std::string_view note) {
  for (auto* row : rows)
    if (row->status == BuildFileStatus::unavailable) row->note = note;
}

bool any_unavailable(const std::vector<PublicBuildFile*>& rows) {
  return std::any_of(rows.begin(), rows.end(),
                     [](const auto* r) { return r->status == BuildFileStatus::unavailable; });
}

// While this runs, `unavailable` means "still being searched for". Rows start there, leave it when
// they have no installed hash or find a match, and whatever remains after the loop gets the final
// verdict.
void compare_extras(const ProvenanceInputs& in, std::vector<PublicBuildFile*> rows) {
  for (auto* row : rows) {
    const auto path = beside_game(in, row->name);
    row->path = path_text(path);
    row->installed_sha256 = hash_of(in, path);
    row->status = BuildFileStatus::unavailable;
    if (!row->installed_sha256) {
      row->status = BuildFileStatus::missing;
      row->note = in.game_folder ? kNotInstalled : kLocateGameFirst;
    }
  }
  // When neither file is installed, the release list is not requested at all.
  if (!any_unavailable(rows)) return;
  if (!in.fetch) return set_unavailable_notes(rows, kCouldntReachGitHub);
  const auto list = (*in.fetch)(
      url_of(in.source.api_origin, "/repos/" + in.source.repository + "/releases?per_page=50"),
      kReleaseListBodyLimit);
  if (list.kind != PublicText::Kind::body)
    return set_unavailable_notes(rows, kReleaseListUnreadable);
  // The `false` turns exceptions off, so a broken body gives a discarded value that the next line
  // can test.
  const auto releases = nlohmann::json::parse(list.body, nullptr, false);
  if (releases.is_discarded()) return set_unavailable_notes(rows, kReleaseListUnreadable);

  std::size_t searched = 0;
  for (const auto& tag : runtime_extras_releases(releases)) {
    // Stops the requests as soon as every row is settled, so older releases are asked only for
    // files not yet found.
    if (!any_unavailable(rows)) break;
    const auto sums = (*in.fetch)(
        url_of(in.source.download_origin,
               "/" + in.source.repository + "/releases/download/" + tag + "/SHA256SUMS"),
        kChecksumBodyLimit);
    // A release whose checksum file cannot be read is passed over and not counted: with ten tags
    // and three such failures, the note says 7 searched.
    if (sums.kind != PublicText::Kind::body) continue;
    ++searched;
    const auto lines = parse_sha256sums(sums.body);
    for (auto* row : rows) {
      if (row->status != BuildFileStatus::unavailable) continue;
      const auto line = lines.find(row->name);
      // Another hash only means another release, so the search goes on and an extra never ends as
      // `differs`. The installed hash is present here because rows without one were set to
      // `missing` above.
      if (line == lines.end() || hashes_differ(line->second, *row->installed_sha256)) continue;
      row->status = BuildFileStatus::match;
      row->published_sha256 = line->second;
      row->release = tag;
      row->note = extras_match_note(row->name, tag);
    }
  }
  for (auto* row : rows) {
    if (row->status != BuildFileStatus::unavailable) continue;
    // One checksum list that was read is enough to call the file unpublished; with none, the row
    // stays `unavailable`.
    if (searched > 0) {
      row->status = BuildFileStatus::not_published;
      row->note = extras_not_published_note(searched);
    } else {
      row->note = kRuntimeReleasesUnreadable;
    }
  }
}

// The hash is only shown, not compared. The published hash and the release stay empty, and the
// status depends only on whether the file could be hashed.
PublicBuildFile runtime_row(const ProvenanceInputs& in) {
  PublicBuildFile row = file_row("Velmora.dll", "Runtime");
  const auto path = beside_game(in, row.name);
  row.path = path_text(path);
  row.installed_sha256 = hash_of(in, path);
  row.status = row.installed_sha256 ? BuildFileStatus::operator_build : BuildFileStatus::missing;
  row.note = kOperatorBuildNote;
  return row;
}

// Writes null for an absent value, so each row has the same set of keys.
nlohmann::json optional_text(const std::optional<std::string>& text) {
  return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

}  // namespace

bool valid_repository_path(std::string_view repository) {
  const auto slash = repository.find('/');
  // "owner/name" passes, while "name", "/name" and "owner/" fail here; the next test refuses a
  // second slash, as in "a/b/c".
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == repository.size()) return false;
  if (repository.find('/', slash + 1) != std::string_view::npos) return false;
  // The repository is joined into URLs without escaping, and these characters need none.
  return std::all_of(repository.begin(), repository.end(), [](char c) {
    return core::is_ascii_letter_or_digit(c) || c == '-' || c == '.' || c == '_' || c == '/';
  });
}

// There is no `default`, so a compiler can warn when a new status has no case. `unavailable`
// breaks out to the final return, which also gives a result for a value outside the enum.
std::string_view build_file_status_text(BuildFileStatus status) {
  switch (status) {
    case BuildFileStatus::match:
      return "match";
    case BuildFileStatus::differs:
      return "differs";
    case BuildFileStatus::not_published:
      return "notPublished";
    case BuildFileStatus::missing:
      return "missing";
    case BuildFileStatus::operator_build:
      return "operatorBuild";
    case BuildFileStatus::unavailable:
      break;
  }
  return "unavailable";
}

nlohmann::json report_json(const PublicBuildsReport& report) {
  // A default-made json is null, so the explicit array keeps "files" a list even when the report
  // has no rows.
  nlohmann::json files = nlohmann::json::array();
  for (const auto& f : report.files) {
    nlohmann::json row;
    row["name"] = f.name;
    row["label"] = f.label;
    row["path"] = optional_text(f.path);
    row["installedSha256"] = optional_text(f.installed_sha256);
    row["publishedSha256"] = optional_text(f.published_sha256);
    row["release"] = optional_text(f.release);
    row["status"] = build_file_status_text(f.status);
    row["note"] = f.note;
    files.push_back(std::move(row));
  }
  return {{"repository", report.repository},
          {"launcherVersion", report.launcher_version},
          {"files", std::move(files)}};
}

std::map<std::string, std::string> parse_sha256sums(std::string_view body) {
  std::map<std::string, std::string> out;
  // The views below point into this string, so it has to live as long as the loop; the map gets
  // its own copies.
  const std::string text = core::utf8_lossy(body);
  std::string_view rest = text;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto blank = line.find(' ');
    // Splits at the first space only. In "<hash> *winmm.dll" the rest is "*winmm.dll", and
    // dropping leading spaces and the "*" that sha256sum puts before binary files leaves
    // "winmm.dll". Spaces inside a name are kept.
    if (blank == std::string_view::npos) continue;
    const auto hash = line.substr(0, blank);
    if (hash.size() != 64 || !std::all_of(hash.begin(), hash.end(), core::is_hex_digit)) continue;
    auto name = line.substr(blank + 1);
    while (!name.empty() && (name.front() == '*' || name.front() == ' ')) name.remove_prefix(1);
    if (name.empty()) continue;
    out[std::string(name)] = core::ascii_lower(hash);
  }
  return out;
}

std::optional<ExtrasVersion> parse_runtime_extras_tag(std::string_view tag) {
  constexpr std::string_view prefix = "runtime-extras-v";
  if (!tag.starts_with(prefix)) return std::nullopt;
  tag.remove_prefix(prefix.size());
  const auto first = tag.find('.');
  if (first == std::string_view::npos) return std::nullopt;
  const auto second = tag.find('.', first + 1);
  if (second == std::string_view::npos) return std::nullopt;
  const auto major = plain_number(tag.substr(0, first));
  // For "runtime-extras-v0.2.136" the dots are at 1 and 3 once the prefix is gone, giving "0", "2"
  // and "136". A fourth part or a suffix ends up in the patch text, as "3.4" or "3-rc1", and
  // plain_number refuses it.
  const auto minor = plain_number(tag.substr(first + 1, second - first - 1));
  const auto patch = plain_number(tag.substr(second + 1));
  if (!major || !minor || !patch) return std::nullopt;
  return ExtrasVersion{*major, *minor, *patch};
}

bool hashes_differ(std::string_view a, std::string_view b) {
  // Published hashes are lower-cased when parsed, but the letter case of an installed hash is up
  // to the hasher, so case must not count.
  return !core::equal_ignoring_ascii_case(a, b);
}

std::vector<std::string> runtime_extras_releases(const nlohmann::json& release_list) {
  std::vector<std::pair<ExtrasVersion, std::string>> found;
  // Any other JSON, such as an error object, gives an empty list and so no checksum requests.
  if (!release_list.is_array()) return {};
  for (const auto& release : release_list) {
    if (!release.is_object()) continue;
    const auto draft = release.find("draft");
    // A missing or non-boolean "draft" counts as not a draft.
    if (draft != release.end() && draft->is_boolean() && draft->get<bool>()) continue;
    const auto tag = release.find("tag_name");
    if (tag == release.end() || !tag->is_string()) continue;
    const auto& text = tag->get_ref<const std::string&>();
    if (const auto version = parse_runtime_extras_tag(text)) found.emplace_back(*version, text);
  }
  // Sorted by number and not by text, so 0.2.10 comes before 0.2.9. Tags with equal versions keep
  // the order of the list.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> tags;
  // The cut comes after the sort, so the highest versions are kept whatever order the list had.
  for (std::size_t i = 0; i < found.size() && i < kRuntimeReleasesSearched; ++i)
    tags.push_back(found[i].second);
  return tags;
}

std::optional<PublicFetch> public_text_fetcher(const PublicBuildsSource& source,
                                               std::string_view launcher_version) {
  backend::ClientOptions options;
  options.extra_ca_pem = source.extra_ca_pem;
  // The release assets are served through a redirect to another host.
  options.max_redirects = kPublicFetchRedirects;
  options.redirects_to_any_host = true;
  auto client = backend::BackendClient::build(std::move(options));
  if (!client) return std::nullopt;
  std::string agent = "VelmoraLauncher/" + std::string(launcher_version);
  // The function owns the client and the agent string, so the buffer behind `launcher_version` may
  // end once this returns.
  return PublicFetch([client = std::move(*client), agent = std::move(agent)](
                         const std::string& url, std::size_t limit) -> PublicText {
    // The extra byte leaves room to tell a body of exactly `limit` bytes, which is accepted, from
    // a longer one, which the size test below refuses.
    backend::Request request{.method = backend::Method::get,
                             .url = url,
                             .headers = {{"User-Agent", agent}},
                             .body = std::nullopt,
                             .time_limit = kPublicFetchTimeLimit,
                             .max_body_bytes = limit + 1};
    const auto answer = client.send(request);
    // An empty PublicText has the kind `failed`, so each `return {}` here reports a failed fetch.
    if (!answer) return {};
    if (answer->status == 404) return {.kind = PublicText::Kind::not_published, .body = {}};
    // A cut-off checksum list could lack the wanted line and look like a file that was not
    // published, so an incomplete body counts as a failure.
    if (!answer->success() || !answer->body_complete || answer->body.size() > limit) return {};
    for (const auto& [name, value] : answer->headers) {
      if (!core::equal_ignoring_ascii_case(name, "Content-Length")) continue;
      // A declared length that is not a plain number or is above the limit fails the fetch even
      // when the received body fits. An answer without the header is accepted.
      const auto declared = plain_number(value);
      if (!declared || *declared > limit) return {};
    }
    return {.kind = PublicText::Kind::body, .body = answer->body};
  });
}

PublicBuildsReport compare_with_public_builds(const ProvenanceInputs& in) {
  PublicBuildsReport report{in.source.repository, in.launcher_version, {}};
  report.files.push_back(launcher_row(in));
  report.files.push_back(file_row("winmm.dll", "Runtime loader"));
  report.files.push_back(file_row("VelmoraTransport.dll", "Co-op transport"));
  // These pointers go into the vector's storage, which a push_back may move. Both rows must be in
  // place before this call, and the runtime row may be added only after it.
  compare_extras(in, {&report.files[1], &report.files[2]});
  report.files.push_back(runtime_row(in));
  return report;
}

}  // namespace ql::runtime
