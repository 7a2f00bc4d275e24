// A minimal page library for the module proxies (the system leaves it to the page):
// EventTarget with addListener, execMethod over the JSON protocol, and a session
// manager that logs on, subscribes and polls for events.
'use strict';

// The proxies derive by EventTarget.call(this): the members go onto the object itself.
function EventTarget() {
  var listeners = {};
  this.addListener = function (event, fn) {
    (listeners[event.name] = listeners[event.name] || []).push(fn);
  };
  this.dispatch = function (name, data) {
    (listeners[name] || []).forEach(function (fn) { fn(data); });
  };
}

function execMethod(call) {
  var headers = { 'Content-Type': 'application/json' };
  var sm = this.sessionManager;
  if (sm && sm.sessionId) headers['X-Session-Id'] = sm.sessionId;
  return fetch('/json/' + encodeURIComponent(call.moduleName) + '/' + encodeURIComponent(call.methodName),
    { method: 'POST', headers: headers, body: JSON.stringify(call.arguments) })
    .then(function (r) {
      return r.text().then(function (t) {
        if (r.ok) { if (call.onSuccess) call.onSuccess(JSON.parse(t)); return; }
        var e = {};
        try { e = JSON.parse(t); } catch (x) { e = { errorCode: String(r.status), errorMessage: t }; }
        if (call.onError) call.onError(e.errorCode, e.errorMessage);
      });
    });
}

function SessionManager() {
  this.sessionId = '';
  this.modules = {};
}
Object.defineProperty(SessionManager.prototype, 'sessionHeader', {
  get: function () { return { SessionId: this.sessionId }; }
});
SessionManager.prototype.moduleLoaded = function (name) { return !!this.modules[name]; };
SessionManager.prototype.add = function (module) {
  this.modules[module.name] = module;
  module.sessionManager = this;
};
SessionManager.prototype.logon = function (user, password) {
  var self = this;
  return fetch('/json/SessionManager/Authenticate?userName=' + encodeURIComponent(user) +
               '&passWord=' + encodeURIComponent(password))
    .then(function (r) { return r.json(); })
    .then(function (id) { self.sessionId = id; });
};
SessionManager.prototype.advise = function (module, eventName) {
  return fetch('/json/' + encodeURIComponent(module.name) + '/Advise?events=' +
               encodeURIComponent(JSON.stringify([{ event: eventName, format: 'JSON' }])),
               { headers: { 'X-Session-Id': this.sessionId } });
};
// Polls until one event arrived (or the attempts are used up) and hands it to its module.
SessionManager.prototype.pollOnce = function (attempts) {
  var self = this;
  return fetch('/json/GetEvent?timeOut=1000', { headers: { 'X-Session-Id': this.sessionId } })
    .then(function (r) { return r.json(); })
    .then(function (e) {
      if (e.eventName) {
        var m = self.modules[e.moduleName];
        if (m) m.dispatch(e.eventName, e.value);
        return e;
      }
      if (attempts > 1) return self.pollOnce(attempts - 1);
      return null;
    });
};
