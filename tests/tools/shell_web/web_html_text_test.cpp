// HTML to text and the Markdown artifact as golden tables.
#include <gtest/gtest.h>

#include "tools/shell_web/web_html_text.h"

namespace {

const char* const kPage = "https://h.example/docs/page.html";

TEST(WebHtmlText, ConversionGoldenTable)
{
    const std::pair<const char*, const char*> cases[] = {
        {"<h2>Title</h2><p>Hello world</p><p>Again</p>", "## Title\n\nHello world\nAgain\n"},
        {"<p>one\n  two \t three</p>", "one\ntwo three\n"},
        {"a<br><br>b\n\n\n\nc", "a\nb\n\nc\n"},
        {"<table><tr><td>A</td><td>B</td></tr></table>", "| A | B |\n"},
        {"<ol><li>x</li><li>y</li></ol>", "- x\n- y\n"},
        {"<pre>  indented\n    more <code>c</code></pre>after", "```\n  indented\n    more c\n```\nafter\n"},
        {"use <code>ls</code> now", "use `ls` now\n"},
        {"<pre>open", "```\nopen\n```\n"},
        {"x</pre>  a  b", "x\n```\n  a  b\n"},
        {"<a href=\"../b.html\">Next</a>", "[Next](https://h.example/b.html)\n"},
        {"<a href='/x'>  </a>|", "|\n"},
        {"<a href=/x></a>z", "z\n"},
        {"<a href=\"javascript:alert(1)\">js</a> <a href=\"mailto:a@b\">m</a> <a href=\"ftp://f/x\">f</a>",
         "js m f\n"},
        {"<a href=\"http://o.example/\">out <a href=\"/in\">in</a> more</a>",
         "[out [in](https://h.example/in) more](http://o.example/)\n"},
        {"</a>plain", "plain\n"},
        {"<a HREF=\"/q?a=1&amp;b=2\">q</a>", "[q](https://h.example/q?a=1&b=2)\n"},
        {"<a xhref=/no href=/yes/>y</a>", "[y](https://h.example/yes)\n"},
        {"&AMP; &nbsp;x &#65;&#x41; &#13; &#0; &#xD800; &copy; &amp;lt; &#65",
         "& x AA &#13; &#0; &#xD800; &copy; &lt; &#65\n"},
        {"a < b, x <3 <b>bold</b>", "a < b, x <3 bold\n"},
        {"<title>T</title><p>body", "T\nbody\n"},
        {"<hr>", "---\n"},
        {"<blockquote>q</blockquote>", "> q\n"},
        {"<!-- c --><!doctype html>x<!-- open", "x\n"},
        {"", "\n"},
        {"<p a=\"1>2\">t</p>", "t\n"},
    };
    for (const auto& [html, expected] : cases)
        EXPECT_EQ(vt_web::HtmlToTextStripped(html, kPage), expected) << html;
}

TEST(WebHtmlText, StripAndTitleTables)
{
    const std::pair<const char*, const char*> strip[] = {
        {"a<SCRIPT type=x>var s='</p>';</ScRiPt>b", "a b"},
        {"a<script src=x />b", "a b"},
        {"a<nav>menu", "a menu"},
        {"a<style>p{}", "a "},
        {"a<svg><g/></svg>b", "a b"},
        {"a<scripts>b", "a<scripts>b"},
        {"a<navbar>b", "a<navbar>b"},
        {"a<iframe title='x>y'>in</iframe>b", "a b"},
        {"a<!-- x -->b<!-- y", "a b "},
        {"a<select", "a"},
        {"a</script>b", "a</script>b"},
    };
    for (const auto& [html, expected] : strip)
        EXPECT_EQ(vt_web::StripUnsafeHtmlBlocks(html), expected) << html;

    const std::pair<const char*, const char*> titles[] = {
        {"<TITLE> A &amp; B </TITLE>", "A & B"},
        {"<title>never closed", ""},
        {"<titles>no</titles>", ""},
        {"<titles>no</titles><title>\n yes\t it \n</title>", "yes it"},
        {"<title>", ""},
    };
    for (const auto& [html, expected] : titles)
        EXPECT_EQ(vt_web::ExtractTitle(html), expected) << html;
}

TEST(WebHtmlText, MarkdownArtifact)
{
    const std::string bare = vt_web::MakeMarkdownArtifact("https://h.example/", 0, "", "", "text\n");
    EXPECT_EQ(bare, std::string("# Web page inspect\n\n**URL:** https://h.example/\n\n") + vt_web::kUntrustedPageNote +
                        "---\n\ntext\n");
    EXPECT_EQ(std::string(vt_web::kUntrustedPageNote).size(), 407u);
    const std::string full = vt_web::MakeMarkdownArtifact("u", 200, "text/html", "T", "x");
    EXPECT_EQ(full.substr(0, full.find("> Note")),
              "# Web page inspect\n\n**Title:** T\n\n**URL:** u\n\n**HTTP status:** 200\n\n"
              "**Content-Type:** text/html\n\n");
}

}  // namespace
