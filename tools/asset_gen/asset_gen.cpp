// Build-time tool: turns the web UI's built folder into a C++ source holding the asset table.
// Every file is Brotli-compressed and keyed by its path below the folder ("/index.html",
// "/assets/..."); each script gets its SHA-256 hash source from its plain bytes, and each HTML
// page the hash sources of its inline scripts.
//
//   asset_gen <dist folder> <output .cpp>
#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <brotli/encode.h>

#include "config/web_assets.hpp"

namespace fs = std::filesystem;

namespace {

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                             plain.size(), reinterpret_cast<const std::uint8_t*>(plain.data()),
                             &size, reinterpret_cast<std::uint8_t*>(out.data())))
    throw std::runtime_error("brotli compression failed");
  out.resize(size);
  return out;
}

// The contents of the page's <script> elements that have no src attribute.
std::vector<std::string> inline_scripts(const std::string& html) {
  std::vector<std::string> out;
  std::string lower = html;
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
  for (std::size_t pos = 0; (pos = lower.find("<script", pos)) != std::string::npos;) {
    const auto tag_end = lower.find('>', pos);
    if (tag_end == std::string::npos) break;
    const auto close = lower.find("</script", tag_end);
    if (close == std::string::npos) break;
    const std::string tag = lower.substr(pos, tag_end - pos);
    if (tag.find(" src=") == std::string::npos && tag.find("\tsrc=") == std::string::npos &&
        tag.find("\nsrc=") == std::string::npos)
      out.push_back(html.substr(tag_end + 1, close - tag_end - 1));
    pos = close;
  }
  return out;
}

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::cerr << "usage: asset_gen <dist folder> <output .cpp>\n";
    return 2;
  }
  const fs::path dist = argv[1];
  try {
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(dist))
      if (entry.is_regular_file()) files.push_back(entry.path());
    std::ranges::sort(files);
    if (std::ranges::none_of(files, [&](const fs::path& f) { return f == dist / "index.html"; }))
      throw std::runtime_error("no index.html in " + dist.string());

    std::ostringstream data, table, scripts, pages;
    std::size_t index = 0;
    for (const auto& file : files) {
      std::string key = "/";
      key += fs::relative(file, dist).generic_string();
      const std::string plain = read_file(file);
      const std::string stored = brotli(plain);
      data << "alignas(8) const unsigned char a" << index << "[] = {";
      for (std::size_t i = 0; i < stored.size(); ++i) {
        if (i % 24 == 0) data << "\n";
        data << static_cast<unsigned>(static_cast<unsigned char>(stored[i])) << ',';
      }
      data << "};\n";
      table << "      {" << quoted(key) << ", a" << index << "},\n";
      if (key.ends_with(".js") || key.ends_with(".mjs"))
        scripts << "      " << quoted(ql::config::sha256_source(plain)) << ",\n";
      if (key.ends_with(".html")) {
        data << "const std::string_view p" << index << "[] = {";
        for (const auto& script : inline_scripts(plain))
          data << quoted(ql::config::sha256_source(script)) << ", ";
        data << "\"\"};\n";  // never empty; the last element is not part of the list
        pages << "      {" << quoted(key) << ", std::span(p" << index << ", std::size(p" << index
              << ") - 1)},\n";
      }
      ++index;
    }

    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << "// Generated at build time from the web UI's build by asset_gen. Do not edit.\n"
        << "#include <iterator>\n#include <span>\n\n#include \"config/web_assets.hpp\"\n\n"
        << "namespace ql::config {\nnamespace {\n\n"
        << data.str() << "\n}  // namespace\n\n"
        << "const WebAssets& embedded_web_assets() {\n"
        << "  static const WebAssets assets(\n    {\n"
        << table.str() << "    },\n    {\n"
        << scripts.str() << "    },\n    {\n"
        << pages.str() << "    });\n  return assets;\n}\n\n}  // namespace ql::config\n";
    if (!out) throw std::runtime_error("cannot write " + std::string(argv[2]));
  } catch (const std::exception& e) {
    std::cerr << "asset_gen: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
