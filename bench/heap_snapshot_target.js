// The process bench/heap_snapshot.sh takes snapshots of: about 50 MB of live JavaScript objects
// (a tree of small records with strings and arrays, as an application's state), then idle.
const records = [];
for (let i = 0; i < 150000; i += 1) {
  records.push({ id: i, name: `record-${i}`, tags: [i % 7, i % 11], parent: records[i >> 1] ?? null });
}
globalThis.records = records;
setInterval(() => {}, 1000);
