// Appended to a copy of the report page: what the browser laid out, as JSON in a "measure" block.
(function () {
  const box = (element) => element.getBoundingClientRect();
  const out = { scrollWidth: document.documentElement.scrollWidth, charts: {} };
  for (const chart of document.querySelectorAll("svg.chart"))
    out.charts[chart.id] = { width: box(chart).width, height: box(chart).height };
  out.days = Array.from(document.querySelectorAll("#chart-days rect.bar")).map((bar) => ({
    day: bar.dataset.day,
    kind: bar.getAttribute("class").replace("bar ", ""),
    count: Number(bar.dataset.count),
    height: box(bar).height,
  }));
  out.yield = Array.from(document.querySelectorAll("#chart-yield rect.yield")).map((bar) => ({
    share: Number(bar.dataset.yield),
    width: box(bar).width,
    track: box(bar.previousElementSibling).width,
  }));
  out.failures = Array.from(document.querySelectorAll("#chart-failures rect.failure")).map(
    (bar) => ({ count: Number(bar.dataset.count), width: box(bar).width }));
  const pre = document.createElement("pre");
  pre.id = "measure";
  pre.textContent = JSON.stringify(out);
  document.body.appendChild(pre);
})();
