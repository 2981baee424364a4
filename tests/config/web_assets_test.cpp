/*
 * Checks how Brotli-compressed web files are found, decompressed and served with a content type
 * and a content security policy. The fixture compresses a five-file site in memory, builds a
 * WebAssets from it and then an AppContext, and its tests pass request paths to serve_asset on
 * that context. The remaining tests need no fixture: two call the percent decoder and the hash
 * helper directly, and the last walks the table embedded in the program.
 */
#include <gtest/gtest.h>

#include <brotli/encode.h>
#include <deque>
#include <string>

#include "config/app_context.hpp"
#include "config/web_assets.hpp"

namespace {

using ql::config::AppContext;
using ql::config::WebAssets;

std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  // The encoder takes the buffer's capacity in size and replaces it with the number of bytes
  // written, which the resize below then cuts the string to.
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// The length 16 is given because the bytes contain NULs: without it the string would end after the
// 8-byte signature and lose the chunk length and "IHDR".
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16) + "pixels";
const std::string kScript = "console.log('launcher');";

// A small site: the page, its script, a favicon and a font, compressed as the build does.
class LocalOrigin : public ::testing::Test {
 protected:
  LocalOrigin() {
    add("/index.html", "<!doctype html><div id=root></div>");
    add("/assets/index-Ab12Cd34.js", kScript);
    add("/favicon.png", kPng);
    add("/assets/inter-latin-wght-normal-Dx4kXJAl.woff2", "wOF2fontdata");
    add("/docs/index.html", "<p>docs</p>");
    // Static, because context_ outlives this constructor and a plain local array would be gone by
    // the time a test asks for the policy.
    static const std::string_view inline_sources[] = {"'sha256-inline='"};
    ql::config::Settings settings;
    settings.backend.official_url = "https://backend.example.test";
    context_ = ql::config::build_app_context(
        WebAssets(entries_, {script_source_}, {{"/index.html", inline_sources}}), settings);
  }

  // Each path and its compressed bytes are stored first, and the entry is then built from the
  // stored copies, not from the arguments, which end with the call. All calls must come before the
  // constructor passes entries_ on.
  void add(std::string path, const std::string& plain) {
    paths_.push_back(std::move(path));
    stored_.push_back(brotli(plain));
    const auto& s = stored_.back();
    entries_.push_back(
        {paths_.back(), {reinterpret_cast<const unsigned char*>(s.data()), s.size()}});
  }

  // Deques, because push_back leaves their existing elements in place. A growing vector would move
  // its strings, and a short string keeps its characters inside the object, so pointers taken by
  // earlier add calls would dangle.
  std::deque<std::string> paths_, stored_;
  std::vector<ql::config::StoredAsset> entries_;
  std::string script_source_ = ql::config::sha256_source(kScript);
  // Declared last, so it is destroyed before the strings and entries it was built from.
  AppContext context_;
};

TEST_F(LocalOrigin, RequestPathsFindTheirAssetOrFallBackToThePage) {
  struct Case {
    const char* request;
    const char* asset;
  };
  // An unknown path gets the page even when it looks like a file, as "/assets/missing.js" does. A
  // trailing slash is ignored, a folder leads to its own index.html, and escapes are decoded
  // before the lookup: %2D is "-" and %66 is "f".
  for (const Case c : {Case{"/", "/index.html"},
                       {"", "/index.html"},
                       {"/index.html", "/index.html"},
                       {"/index", "/index.html"},
                       {"/library", "/index.html"},
                       {"/assets/missing.js", "/index.html"},
                       {"/favicon.png", "/favicon.png"},
                       {"/favicon.png/", "/favicon.png"},
                       {"/docs", "/docs/index.html"},
                       {"/docs/", "/docs/index.html"},
                       {"/assets/index%2DAb12Cd34.js", "/assets/index-Ab12Cd34.js"},
                       {"/%66avicon.png", "/favicon.png"}}) {
    SCOPED_TRACE(c.request);
    const auto answer = ql::config::serve_asset(context_, c.request);
    EXPECT_EQ(answer.asset_path, c.asset);
    EXPECT_EQ(answer.body, context_.assets.get(c.asset).value());
  }
}

TEST_F(LocalOrigin, OnlyHtmlAnswersCarryThePolicyWithTheScriptHashes) {
  // The backend address comes from the fixture's settings. The order matters, since whole strings
  // are compared: the script hashes shared by all pages precede the inline sources of
  // "/index.html".
  const std::string expected =
      "default-src 'self'; connect-src 'self' ipc: http://ipc.localhost http://127.0.0.1:3000 "
      "https://backend.example.test; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
      "script-src 'self' " +
      script_source_ + " 'sha256-inline='";
  // "/library" has no file of its own, so it must carry the same policy as the page it falls back
  // to.
  for (const char* page : {"/", "/index.html", "/library"}) {
    SCOPED_TRACE(page);
    const auto answer = ql::config::serve_asset(context_, page);
    ASSERT_TRUE(answer.csp.has_value());
    EXPECT_EQ(*answer.csp, expected);
    EXPECT_EQ(answer.content_type, "text/html");
  }
  // A page without its own entry gets the script sources only.
  EXPECT_TRUE(ql::config::serve_asset(context_, "/docs")
                  .csp->ends_with("script-src 'self' " + script_source_));
  for (const char* asset : {"/favicon.png", "/assets/index-Ab12Cd34.js"}) {
    SCOPED_TRACE(asset);
    EXPECT_FALSE(ql::config::serve_asset(context_, asset).csp.has_value());
  }
}

TEST_F(LocalOrigin, ContentTypesComeFromSignaturesThenExtensions) {
  EXPECT_EQ(ql::config::serve_asset(context_, "/favicon.png").content_type, "image/png");
  EXPECT_EQ(ql::config::serve_asset(context_, "/assets/index-Ab12Cd34.js").content_type,
            "text/javascript");
  EXPECT_EQ(ql::config::serve_asset(context_, "/assets/inter-latin-wght-normal-Dx4kXJAl.woff2")
                .content_type,
            "font/woff2");
  // The signature wins over a misleading extension.
  EXPECT_EQ(ql::config::content_type_for("/picture.css", kPng), "image/png");
  // A RIFF file names its format only after the four size bytes, so "WEBP" stands at offset 8.
  EXPECT_EQ(ql::config::content_type_for("/a.webp", std::string("RIFF\0\0\0\0WEBPVP8 ", 16)),
            "image/webp");
  EXPECT_EQ(ql::config::content_type_for("/styles.css", "body{}"), "text/css");
}

TEST(WebAssets, PercentDecodingKeepsMalformedEscapes) {
  EXPECT_EQ(ql::config::percent_decode("/a%20b%2Fc"), "/a b/c");
  EXPECT_EQ(ql::config::percent_decode("/100%"), "/100%");
  // "%zz" has no hex digits and "%4" has just one, so both stay as they are.
  EXPECT_EQ(ql::config::percent_decode("/%zz%4"), "/%zz%4");
}

TEST(WebAssets, Sha256SourceIsBase64OfTheDigest) {
  // SHA-256("abc"), a published test vector.
  EXPECT_EQ(ql::config::sha256_source("abc"),
            "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
  // The length is the same for every input: 8 characters for the opening quote and "sha256-", 44
  // for the base64 of 32 bytes, and 1 for the closing quote.
  EXPECT_EQ(ql::config::sha256_source("").size(), 53u);
}

// The table generated from the web UI's build: every stored entry decompresses, the page is
// there, and each script's hash source is that of its plain bytes.
TEST(EmbeddedWebAssets, ScriptHashSourcesMatchThePlainScripts) {
  const WebAssets& assets = ql::config::embedded_web_assets();
  ASSERT_TRUE(assets.contains("/index.html"));
  std::vector<std::string> expected;
  for (const auto& asset : assets.assets()) {
    const auto plain = assets.get(asset.path);
    ASSERT_TRUE(plain.has_value()) << asset.path;
    EXPECT_TRUE(asset.path.starts_with("/")) << asset.path;
    // Collected in table order, because the comparison below also fails when the same hash sources
    // come in another order.
    if (asset.path.ends_with(".js")) expected.push_back(ql::config::sha256_source(*plain));
  }
  const auto sources = assets.script_hash_sources();
  EXPECT_EQ(std::vector<std::string>(sources.begin(), sources.end()), expected);
}

}  // namespace
