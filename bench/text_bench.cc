// plain_text and item_link over status-like HTML of growing size; the
// times should grow about tenfold per step, showing linear work.
#include <benchmark/benchmark.h>

#include <string>

#include "text/html_text.h"

namespace {

std::string status_html(std::size_t bytes) {
  const std::string paragraph =
      "<p>Guten Morgen &amp; hallo <span class=\"h-card\"><a href=\"https://m.example/@anna\" "
      "class=\"u-url mention\">@<span>anna</span></a></span> &lt;3<br />"
      "<a href=\"https://m.example/tags/n9\" class=\"mention hashtag\">#<span>n9</span></a> "
      "&quot;Harmattan&quot;&nbsp;lebt</p><p>";
  std::string html;
  while (html.size() < bytes) html += paragraph;
  html.resize(bytes);
  return html;
}

void BM_PlainText(benchmark::State& state) {
  const std::string html = status_html(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(vandrell::plain_text(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void BM_ItemLink(benchmark::State& state) {
  // Only mentions and hashtags: the scan must pass over every anchor.
  const vandrell::Json status{{"content", status_html(static_cast<std::size_t>(state.range(0)))}};
  for (auto _ : state) benchmark::DoNotOptimize(vandrell::item_link(status, "m.example"));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

BENCHMARK(BM_PlainText)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ItemLink)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMicrosecond);

}  // namespace
