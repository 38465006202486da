// Web page tool: HTML to text of a large ordinary page and of hostile pages (goal: under 100 ms
// per 5 MB), text decoding (goal: 200 MB/s for Windows-1252 and Shift_JIS, generated and real
// Japanese text, 1 GB/s for the UTF-8 check) and a whole 10 MB gzip-encoded page from the loopback server to both artifacts and the
// report (goal: under 400 ms, resident growth under 64 MB, shown as the "peak_growth_mb" counter).
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <iconv.h>
#include <fstream>
#include <unistd.h>
#include <sstream>

#include <Poco/DeflatingStream.h>

#include "tests/support/local_web_server.h"
#include "tests/support/test_env.h"
#include "tests/tools/shell_web/web_test_names.h"
#include "tools/shell_web/tool_web_fetch.h"
#include "tools/shell_web/web_html_text.h"
#include "tools/shell_web/web_text_decode.h"

namespace {

// Times the web page functions on inputs built in memory, apart from one text taken from the
// system's message catalogues. Inputs are made before the timed loops and mostly kept in
// function-local statics, so building them is not part of the result. Three benchmarks call single
// steps (HTML to text, decoding, the UTF-8 check) and report bytes per second of input. The last
// one fetches a compressed page through the whole tool and reports memory growth instead.
constexpr size_t kPageBytes = 5u << 20;

std::string OrdinaryPage()
{
    std::string html = "<!doctype html><html><head><title>Bench &amp; page</title><style>p{}</style>"
                       "<script>var x = '<a href=x>';</script></head><body>";
    int link = 0;
    // The size is tested before each section, so the page ends on a whole section, a little past 5
    // MiB.
    while (html.size() < kPageBytes) {
        html += "<div class=\"c\"><section><h2>Part &#167; " + std::to_string(link) +
                "</h2><p>Some text &amp; more text with <b>bold</b> and <code>code</code>.</p><ul>";
        // The number rises with each link, so no two hrefs are the same; the headings run 0, 5, 10
        // and so on.
        for (int i = 0; i < 5; ++i)
            html += "<li><a href=\"/doc/" + std::to_string(link++) + "?x=1&amp;y=2\">Link</a> item</li>";
        html += "</ul><table><tr><td>A</td><td>B &lt; C</td></tr></table>"
                "<script>if (a < b) { run(); }</script><nav><a href=/n>n</a></nav></section></div>\n";
    }
    return html + "</body></html>";
}

std::string Repeat(const std::string& unit)
{
    std::string out;
    // The last unit may overshoot by less than its own length, so this reserve covers the final
    // size without a reallocation. The unit must not be empty, or the loop would not end.
    out.reserve(kPageBytes + unit.size());
    while (out.size() < kPageBytes)
        out += unit;
    return out;
}

const std::string& Page(int kind)
{
    // All five pages are built on the first call, whichever is asked for, and stay until exit.
    // Their order is the benchmark's argument, and `kind` must lie between 0 and 4.
    static const std::string pages[] = {
        OrdinaryPage(),
        Repeat("<nav class=x>text "),
        Repeat("& amp; and & more & "),
        [] {
            // 100,000 links are opened before the first one closes; the 5 MiB of closing tags that
            // follow are about a million, far more than were opened.
            std::string p;
            for (int i = 0; i < 100000; ++i)
                p += "<a href=\"/l\">";
            return p + Repeat(" </a>");
        }(),
        "<p title=\"unterminated>" + Repeat("text > more <b> "),
    };
    return pages[kind];
}

void BM_HtmlToText(benchmark::State& state)
{
    const std::string& html = Page(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // The title and the text are both taken from the stripped page, so stripping comes first
        // and is timed along with them.
        const std::string cleaned = vt_web::StripUnsafeHtmlBlocks(html);
        benchmark::DoNotOptimize(vt_web::ExtractTitle(cleaned));
        benchmark::DoNotOptimize(vt_web::HtmlToTextStripped(cleaned, "https://bench.example/docs/"));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_HtmlToText)
    ->ArgName("page")  // 0 ordinary, 1 unclosed nav, 2 bare ampersands, 3 nested empty links, 4 open quote
    ->DenseRange(0, 4)
    ->Unit(benchmark::kMillisecond);

// Real Japanese text: the translations of the system's Japanese message catalogues
// (/usr/share/locale/ja), each put into Shift_JIS (those it cannot hold left out), with a stray
// byte a page would carry (a cut pair, a byte no pair starts with) every few kilobytes, repeated to
// 10 MB. Empty when the catalogues are missing.
std::string RealShiftJis()
{
    std::string utf8;
    // With the error code, a missing folder gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/share/locale/ja/LC_MESSAGES", ec)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string mo{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        uint32_t head[5] = {};
        if (mo.size() < sizeof head)
            continue;
        // Header words of a gettext catalogue: the magic number, then at index 2 the count of
        // strings and at index 4 the offset of the table of translations. A file in the other byte
        // order fails the magic test and is passed over.
        std::memcpy(head, mo.data(), sizeof head);
        if (head[0] != 0x950412deu)
            continue;
        // A table entry is 8 bytes, a length and then an offset. The sums are made in 64 bits so
        // that a damaged header cannot wrap past the size test: with the table at 100, entry 2
        // needs a file of at least 124 bytes.
        for (uint32_t i = 0; i < head[2] && head[4] + 8ull * i + 8 <= mo.size(); ++i) {
            uint32_t at[2];
            std::memcpy(at, mo.data() + head[4] + 8ull * i, sizeof at);
            if (static_cast<uint64_t>(at[1]) + at[0] <= mo.size())
                utf8.append(mo, at[1], at[0]).append("\n");
        }
    }
    iconv_t cd = ::iconv_open("CP932", "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1) || utf8.empty())
        return {};
    std::string sjis;
    static const char* const kStray[] = {"\x82", "\x80", "\xFF", "\xA0"};
    size_t line = 0;
    for (size_t start = 0; start < utf8.size();) {
        const size_t end = std::min(utf8.find('\n', start), utf8.size());
        // CP932 takes at most two bytes a character, so this room suffices for any line, an empty
        // one included.
        std::string out(3 * (end - start) + 1, '\0');
        char* src = utf8.data() + start;
        size_t left = end - start;
        char* dst = out.data();
        size_t room = out.size();
        ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
        // A line that fails midway is dropped whole, with whatever had reached `out`. The reset
        // before it starts each line from the initial conversion state.
        if (::iconv(cd, &src, &left, &dst, &room) != static_cast<size_t>(-1)) {
            sjis.append(out.data(), static_cast<size_t>(dst - out.data())).append("\n");
            if (++line % 64 == 0)
                sjis += kStray[line / 64 % 4];
        }
        start = end + 1;
    }
    ::iconv_close(cd);
    std::string page;
    while (!sjis.empty() && page.size() < (10u << 20))
        page += sjis;
    return page;
}

void BM_Decode(benchmark::State& state)
{
    // Every seventh byte is a lone 0xE9 followed by ASCII, which is not valid UTF-8, so the text
    // cannot pass as UTF-8 already.
    static const std::string cp1252 = [] {
        std::string s;
        for (size_t i = 0; s.size() < (10u << 20); ++i)
            s += (i % 7 == 0) ? '\xE9' : static_cast<char>('a' + i % 26);
        return s;
    }();
    // The first half mixes ASCII with two-byte characters, the second holds two-byte characters
    // only.
    static const std::string sjis = Repeat("\x82\xA0\x82\xA2 text \x93\xFA\x96\x7B ") + Repeat("\x82\xA0\x82\xA2");
    static const std::string real = RealShiftJis();
    const bool japanese = state.range(0) != 0;
    const std::string& body = state.range(0) == 2 ? real : japanese ? sjis : cp1252;
    if (body.empty()) {
        state.SkipWithError("no Japanese message catalogues in /usr/share/locale/ja");
        return;
    }
    const char* type = japanese ? "text/plain; charset=shift_jis" : "text/plain; charset=windows-1252";
    for (auto _ : state)
        benchmark::DoNotOptimize(vt_web::NormalizeDownloadedTextUtf8(body, type));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
}
// 0: Windows-1252, 1: generated Shift_JIS, 2: real Japanese text in Shift_JIS with stray bytes.
BENCHMARK(BM_Decode)->ArgName("text")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

void BM_Utf8Check(benchmark::State& state)
{
    // Half mixed text, half pure ASCII, and well-formed throughout, so there is no error at which
    // the check could stop early.
    static const std::string text = Repeat("plain ascii words and caf\xC3\xA9 cr\xC3\xA8me \xE2\x82\xAC ") + Repeat("x");
    for (auto _ : state)
        benchmark::DoNotOptimize(vt_web::IsWellFormedUtf8(text));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_Utf8Check)->Unit(benchmark::kMillisecond);

void BM_GzipPageToArtifacts(benchmark::State& state)
{
    WebTestNames names;
    vt_test::LocalWebServer server;
    std::string gz;
    {
        // The inner scope frees the plain page and the stream before any memory is measured.
        std::string page = OrdinaryPage();
        page += page;
        // Two pages of at least 5 MiB each are cut to exactly 10 MiB; the cut never pads, and it
        // falls in the second copy.
        page.resize(10u << 20);
        std::ostringstream out;
        Poco::DeflatingOutputStream z(out, Poco::DeflatingStreamBuf::STREAM_GZIP);
        z << page;
        // Closing writes the last compressed block and the gzip trailer; the string read before
        // that would be incomplete.
        z.close();
        gz = out.str();
    }
    server.Route("/page", [&](vt_test::WebExchange& ex) {
        ex.Respond(200, "Content-Type: text/html\r\nContent-Encoding: gzip\r\n", gz);
    });
    ToolContext context;
    // The process id keeps two runs at once out of each other's folder, which is removed after the
    // loop.
    context.cwd = "/tmp/vt_web_bench_" + std::to_string(::getpid());
    const std::string url = "http://site.test:" + std::to_string(server.Port()) + "/page";
    long growth = 0;
    for (auto _ : state) {
        const long before = vt_test::PeakResidentKb(true);
        WebFetchResult r = FetchWebPageUrlImpl(url, context, nullptr);
        // The largest growth of all passes is kept, and it starts at 0, so it is not negative.
        // Both readings fall inside the timed loop.
        growth = std::max(growth, vt_test::PeakResidentKb(false) - before);
        if (!r.error.empty())
            state.SkipWithError(r.error.c_str());
        benchmark::DoNotOptimize(r.body);
    }
    state.counters["peak_growth_mb"] = static_cast<double>(growth) / 1024.0;
    std::error_code ec;
    std::filesystem::remove_all(context.cwd, ec);
}
BENCHMARK(BM_GzipPageToArtifacts)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
