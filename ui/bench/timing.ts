// Shared by the page's benchmarks: a percentile of timings and the one-line report that bench/run prints.

export const percentile = (xs: number[], p: number) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

export const report = (name: string, value: number, goal: number, note: string) =>
  console.log(`${name}: ${value.toFixed(2)} ms (${note}; goal ${goal} ms; ratio ${(value / goal).toFixed(2)} vs goal)`);
