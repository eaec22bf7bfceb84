// A stand-in for the program's registration port, for command_preload.sh: prints its port, then
// answers each registration as the hub does (200, a chunked body kept open as the lifeline) and
// lets the process run at once over its inspector WebSocket (Runtime.runIfWaitingForDebugger),
// or with "refuse" answers 403 and closes. Needs a node with a global WebSocket (22 or newer).
import net from 'node:net';

const refuse = process.argv[2] === 'refuse';
const server = net.createServer((socket) => {
  let data = '';
  socket.on('error', () => {});
  socket.on('data', (chunk) => {
    data += chunk;
    const end = data.indexOf('\r\n\r\n');
    if (end < 0) return;
    const length = Number(/\r\ncontent-length: *(\d+)/i.exec(data)?.[1] ?? 0);
    if (data.length < end + 4 + length) return;
    if (refuse) return socket.end('HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n');
    const { ws } = JSON.parse(data.slice(end + 4, end + 4 + length));
    socket.write('HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n');
    const session = new WebSocket(ws);
    session.onopen = () => session.send(JSON.stringify({ id: 1, method: 'Runtime.runIfWaitingForDebugger' }));
    session.onmessage = () => session.close();
    session.onerror = () => {};
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
