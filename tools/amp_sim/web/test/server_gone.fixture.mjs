// Run by harness.test.mjs, not on its own: a test whose server is killed
// under it, as a crash would end it.
//
// AMP_SIM=path/to/amp_sim node --test server_gone.fixture.mjs
import { startServer, test } from './harness.mjs';

test('a request after the server was killed', async () => {
  const server = await startServer(process.env.AMP_SIM, []);
  server.proc.kill('SIGKILL');
  await server.exited;
  await fetch(server.url + 'api/state');
});
