// Exercises the bridge from a program page and hands what it saw to the test's "report" command.
const bridge = window.__TARVO__;
const report = { inlineScriptRan: window.inlineScriptRan === true, frozen: Object.isFrozen(bridge) };
report.echo = await bridge.invoke('echo', { text: 'h\u00e9llo <&>' });
try {
  await bridge.invoke('fail_later');
  report.failure = 'resolved';
} catch (error) {
  report.failure = error;
  report.failureIsText = typeof error === 'string';
}
try {
  await bridge.invoke('plugin:window|hide', { label: 'main' });
  report.hide = 'resolved';
} catch (error) {
  report.hide = error;
}
report.windows = await bridge.getAllWindows();
try {
  await bridge.showWindow('nowhere');
} catch (error) {
  report.showMissing = error;
}
report.ping = await new Promise((resolve, reject) => {
  bridge.listen('ping', (event) => resolve(event))
    .then(() => bridge.emit('ping', { n: 1 }))
    .catch(reject);
});
const status = document.createElement('p');
status.textContent = 'bridge answered: ' + report.echo.text;
document.getElementById('app').append(status);
await bridge.invoke('report', report);
