"""A small synchronous client for WebDriver BiDi, the W3C protocol that Firefox serves itself
on --remote-debugging-port (no geckodriver needed).

    bidi = BidiConnection("ws://127.0.0.1:PORT/session")
    bidi.command("session.new", {"capabilities": {}})
    bidi.command("browsingContext.navigate", {"context": ctx, "url": url, "wait": "complete"})
    bidi.close()

Debian's python3-websockets (10.x) is asyncio only, so its event loop runs in a thread of its
own and each command waits there for the answer with the same id; events are ignored.
"""
import asyncio
import itertools
import json
import threading

import websockets

COMMAND_TIMEOUT = 60


class BidiError(Exception):
    pass


class BidiConnection:
    def __init__(self, url, timeout=COMMAND_TIMEOUT):
        self.timeout = timeout
        self.ids = itertools.count(1)
        self.pending = {}
        self.loop = asyncio.new_event_loop()
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()
        self.socket = self._wait(self._connect(url), timeout)
        self.reader = asyncio.run_coroutine_threadsafe(self._read(), self.loop)

    def _wait(self, coroutine, timeout):
        return asyncio.run_coroutine_threadsafe(coroutine, self.loop).result(timeout)

    @staticmethod
    async def _connect(url):
        # Page results (every record of a batch) can exceed the library's 1 MiB default.
        return await websockets.connect(url, max_size=None)

    async def _read(self):
        try:
            async for text in self.socket:
                message = json.loads(text)
                future = self.pending.pop(message.get("id"), None)
                if future is not None and not future.done():
                    future.set_result(message)
        finally:
            # The browser went away: nobody may wait for an answer that cannot come.
            for future in self.pending.values():
                if not future.done():
                    future.set_exception(BidiError("the browser closed the connection"))
            self.pending.clear()

    async def _send(self, method, params):
        number = next(self.ids)
        future = self.loop.create_future()
        self.pending[number] = future
        await self.socket.send(json.dumps({"id": number, "method": method, "params": params}))
        return await future

    def command(self, method, params, timeout=None):
        """The command's result, or BidiError with the browser's error and message."""
        answer = self._wait(self._send(method, params), timeout or self.timeout)
        if answer.get("type") == "error":
            raise BidiError("%s: %s: %s" % (method, answer.get("error"), answer.get("message")))
        return answer.get("result", {})

    def close(self):
        try:
            self._wait(self.socket.close(), 5)
        except Exception:  # the browser may have closed it first
            pass
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(5)
