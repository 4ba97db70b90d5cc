// The page's clock: the three timers and the program's waits, timed in a dedicated worker,
// whose timers a hidden tab does not throttle as it does the page's own.
'use strict';
const intervals = new Map();
onmessage = ({ data }) => {
  if ('start' in data) {
    clearInterval(intervals.get(data.start));
    intervals.set(data.start, setInterval(() => postMessage({ tick: data.start }), data.ms));
  } else if ('stop' in data) {
    clearInterval(intervals.get(data.stop));
    intervals.delete(data.stop);
  } else if ('sleep' in data) {
    setTimeout(() => postMessage({ woke: data.sleep }), data.ms);
  }
};
