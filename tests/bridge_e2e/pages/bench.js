// Round trips of one call: 10,000 one after the other, then 10,000 in flight at once.
function summary(run, n) {
  const sorted = run.latencies.slice().sort((a, b) => a - b);
  return {
    calls: n,
    totalMs: run.totalMs,
    callsPerSecond: n / (run.totalMs / 1000),
    medianMs: sorted[Math.floor(n / 2)],
    p99Ms: sorted[Math.floor(n * 0.99)],
  };
}

async function sequential(call, n) {
  const latencies = new Array(n);
  const start = performance.now();
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    await call();
    latencies[i] = performance.now() - t;
  }
  return summary({ totalMs: performance.now() - start, latencies }, n);
}

async function concurrent(call, n) {
  const latencies = new Array(n);
  const start = performance.now();
  const all = [];
  for (let i = 0; i < n; i++) {
    const t = performance.now();
    all.push(call().then(() => { latencies[i] = performance.now() - t; }));
  }
  await Promise.all(all);
  return summary({ totalMs: performance.now() - start, latencies }, n);
}

async function roundTrips(call) {
  for (let i = 0; i < 200; i++) await call();  // warm up
  return { sequential: await sequential(call, 10000), concurrent: await concurrent(call, 10000) };
}
