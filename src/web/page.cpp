// The page: one screen for a phone, in three parts served at /, /page.css and /page.js.
#include "web/handler.h"

namespace web {

// A pattern attribute is compiled as a regular expression with the v flag, where a '-'
// inside a class must be escaped: unescaped, the browser drops the whole check.
const char PAGE_HTML[] = R"html(<!DOCTYPE html>
<html lang="en"><head><meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Orvela frame</title><link rel="stylesheet" href="/page.css"></head>
<body>
<header><h1>Orvela frame</h1><button id="logout" hidden>Sign out</button></header>
<main>
<section id="signin" hidden><h2>Sign in</h2>
 <p>The password is the one of the frame's share (user ov).</p>
 <form id="login-form"><input id="password" type="password" autocomplete="current-password" placeholder="Password" required>
 <button type="submit">Sign in</button></form><p class="msg" id="login-msg"></p></section>
<section id="pairing" hidden><h2>Set the frame's password</h2>
 <p>No password is set yet. Ask the frame for a code, then press O (select) on the frame itself: it shows six digits on its own screen for a minute.</p>
 <button id="pair-ask">Show a code on the frame</button>
 <form id="pair-form"><input id="pair-code" inputmode="numeric" maxlength="6" placeholder="6-digit code" required>
 <input id="pair-password" type="password" autocomplete="new-password" placeholder="New password" required>
 <button type="submit">Set password</button></form>
 <p class="hint">It becomes the password of the share (SMB and FTP) too.</p><p class="msg" id="pair-msg"></p></section>
<div id="app" hidden>
<section><img id="screen" alt="The frame's screen">
 <div id="status"><div id="st-show"></div><div id="st-item"></div><div id="st-more"></div></div>
 <div class="pad">
  <button data-key="up" class="k-up">&#9650;</button>
  <button data-key="left" class="k-left">&#9664;</button><button data-key="select" class="k-sel">OV</button><button data-key="right" class="k-right">&#9654;</button>
  <button data-key="down" class="k-down">&#9660;</button><button data-key="pause" class="k-pause">&#10074;&#10074;</button>
 </div><p class="msg" id="key-msg"></p></section>
<section><h2>Pictures</h2>
 <div class="row"><select id="folder"></select><button id="folder-new">New folder</button></div>
 <input id="files" type="file" multiple accept="image/jpeg,.jpg,.jpeg,.png,.webp,.heic,.heif,.avif,.mpg,.mpeg,.avi,.mp4,.mov,.m4v,.3gp,.mp3,.wav">
 <ul id="uploads"></ul>
 <div class="row"><button id="folder-show">Play this folder</button></div>
 <ul id="listing" class="list"></ul><p class="msg" id="pic-msg"></p></section>
<section><h2>Slideshows</h2><ul id="scripts" class="list"></ul>
 <div id="editor" hidden><div id="edit-name"></div><textarea id="edit-text" rows="10" spellcheck="false"></textarea>
 <div class="row"><button id="edit-save">Save</button><button id="edit-close">Close</button></div></div>
 <p class="msg" id="show-msg"></p></section>
<section id="albums"><h2>Albums</h2>
 <p class="hint">A folder on a photo server or in a cloud, kept on the frame as a slideshow.</p>
 <ul id="album-list" class="list"></ul>
 <form id="album-form">
  <label>Name <input id="a-name" required pattern="[A-Za-z0-9][A-Za-z0-9_\-]*" maxlength="32"></label>
  <label>Kind <select id="a-type"><option value="webdav">WebDAV (Nextcloud, ownCloud, ...)</option>
   <option value="sftp">SFTP</option><option value="smb">SMB (Windows share, NAS)</option>
   <option value="s3">S3</option><option value="ftp">FTP</option><option value="http">HTTP folder</option>
   <option value="drive">Google Drive</option><option value="onedrive">OneDrive</option><option value="dropbox">Dropbox</option></select></label>
  <label>Folder on the server <input id="a-folder"></label>
  <label>Settings of the server, one key=value a line (url, vendor, host, user, pass, token, ...)
   <textarea id="a-options" rows="4" placeholder="url=https://cloud.example.org/remote.php/dav/files/anna&#10;vendor=nextcloud&#10;user=anna&#10;pass=..."></textarea></label>
  <label>Look every (minutes) <input id="a-every" type="number" min="1" value="60"></label>
  <label>Most space (MiB) <input id="a-space" type="number" min="1" value="1024"></label>
  <label><input id="a-remove" type="checkbox" checked> Pictures removed on the server go from the frame too</label>
  <button type="submit">Save album</button></form>
 <p class="msg" id="album-msg"></p></section>
<section><h2>Settings</h2><form id="settings">
 <label>Seconds a picture stays <input id="s-pause" name="pause" type="number" min="0" max="359999"></label>
 <label>Transition <select id="s-transition" name="transition"><option>flip</option><option>dissolve</option><option>blocks</option><option>crossfade</option></select></label>
 <label>Size <select id="s-sizemode" name="sizemode"><option>fit</option><option>center</option><option>stretch</option></select></label>
 <label>Rotate <select id="s-rotate" name="rotate"><option>0</option><option>90</option><option>180</option><option>270</option></select></label>
 <label><input id="s-shuffle" name="shuffle" type="checkbox"> Shuffle</label>
 <label>Volume <input id="s-volume" name="volume" type="range" min="0" max="100"></label>
 <label><input id="s-webadmin" name="webadmin" type="checkbox"> These web pages (off: the frame stops serving them)</label>
 <button type="submit">Save settings</button></form><p class="msg" id="set-msg"></p></section>
<section><h2>Home automation (MQTT)</h2><form id="mqtt">
 <label>Broker <input id="m-broker" name="broker" maxlength="255" placeholder="off"></label>
 <label>Port <input id="m-port" name="port" type="number" min="0" max="65535" placeholder="1883"></label>
 <label><input id="m-tls" name="tls" type="checkbox"> TLS</label>
 <label>CA file of the share <input id="m-ca" name="ca" maxlength="511"></label>
 <label>User <input id="m-user" name="user" maxlength="128" autocomplete="off"></label>
 <label>Password <input id="m-password" name="password" type="password" maxlength="128" autocomplete="new-password" placeholder="unchanged"></label>
 <label>Name in topics <input id="m-name" name="name" maxlength="64" placeholder="the share name"></label>
 <label>Groups <input id="m-groups" name="groups" maxlength="255" placeholder="house,upstairs"></label>
 <button type="submit">Save</button></form><p class="msg" id="mqtt-msg"></p></section>
<section><h2>Play log</h2><pre id="log"></pre><button id="log-load">Refresh</button></section>
</div></main><script src="/page.js"></script></body></html>
)html";

// The raw string ends at its own delimiter, so the sheet can hold quotes and backslashes as they
// are. show() in PAGE_JS hides parts through the hidden attribute, which works by the browser's
// default display:none: a display rule here on section, button or #app would override it and leave
// those parts visible. The pad leans on the order of its buttons in PAGE_HTML: left is put in
// column 1, select and right have no column and flow into 2 and 3, then down goes back to 2 and so
// opens the third row. The aspect-ratio keeps room for the screen picture before the first one has
// loaded.
const char PAGE_CSS[] = R"css(
*{box-sizing:border-box}body{margin:0;font:16px/1.4 system-ui,sans-serif;background:#20204f;color:#eee}
header{display:flex;justify-content:space-between;align-items:center;padding:8px 12px;background:#007f7f}
h1{font-size:20px;margin:0}h2{font-size:18px;margin:0 0 8px}
main{max-width:640px;margin:0 auto;padding:8px}section{background:#2b2b60;border-radius:8px;padding:10px;margin:8px 0}
#screen{width:100%;display:block;background:#000;border-radius:4px;aspect-ratio:4/3}
#status{margin:6px 0;font-size:14px;word-break:break-all}#st-show{font-weight:bold}
button,select,input,textarea{font:inherit;border-radius:6px;border:1px solid #557;padding:8px}
button{background:#007f7f;color:#fff;border:0;min-height:44px}button:active{background:#0aa}
.pad{display:grid;grid-template-columns:repeat(3,1fr);gap:6px;margin-top:6px}
.pad button{font-size:22px}.k-up{grid-column:2}.k-left{grid-column:1}.k-down{grid-column:2}.k-pause{grid-column:3}
.row{display:flex;gap:6px;margin:6px 0}.row select{flex:1}
input[type=file]{width:100%;margin:6px 0;color:#eee}
label{display:block;margin:8px 0}form input:not([type=checkbox]):not([type=range]){width:100%;margin:4px 0}label input[type=number],label select{width:100%}label input[type=range]{width:100%}
textarea{width:100%;background:#111;color:#eee;font-family:monospace;font-size:14px}
.list{list-style:none;padding:0;margin:6px 0}.list li{display:flex;align-items:center;gap:6px;padding:4px 0;border-bottom:1px solid #3a3a70}
.list li span{flex:1;word-break:break-all}.list li button{min-height:36px;padding:4px 10px}
#uploads{list-style:none;padding:0}#uploads li{font-size:14px;margin:4px 0}#uploads progress{width:100%}
.msg{min-height:1.2em;color:#ff0;margin:4px 0}.hint{font-size:14px;color:#aac}
pre{white-space:pre-wrap;font-size:12px;max-height:240px;overflow:auto;background:#111;padding:6px}
)css";

// The script runs from the end of the body, so the elements it looks up already exist. start()
// asks for the session; csrf must be set before enter(), since call() sends it with every request
// but GET, and uploadOne() sets it by hand because it uses XMLHttpRequest for its progress bar. A
// 401 shows the sign-in part; the refresh loops then return without a new timer, and enter()
// starts them again. Uploads go in pairs, 5 files as 2, 2, 1, and a failed one resolves too, so
// the rest still go. An asked look that never shows is forgotten at the 31st idle list.
const char PAGE_JS[] = R"js(
"use strict";
let csrf = "";
let folder = "/orvela";
let shotUrl = null;
const $ = (id) => document.getElementById(id);
function say(id, text) { $(id).textContent = text || ""; }

async function call(method, path, fields) {
  const opt = { method, credentials: "same-origin", headers: {} };
  if (method !== "GET") {
    opt.headers["X-CSRF-Token"] = csrf;
    opt.headers["Content-Type"] = "application/x-www-form-urlencoded";
    opt.body = new URLSearchParams(fields || {}).toString();
  } else if (fields) {
    path += "?" + new URLSearchParams(fields).toString();
  }
  const r = await fetch(path, opt);
  let body = {};
  try { body = await r.json(); } catch (e) {}
  if (r.status === 401) { show("signin"); }
  if (!r.ok) throw new Error(body.error || ("HTTP " + r.status));
  return body;
}

function show(part) {
  $("signin").hidden = part !== "signin";
  $("pairing").hidden = part !== "pairing";
  $("app").hidden = part !== "app";
  $("logout").hidden = part !== "app";
}

async function start() {
  const s = await call("GET", "/api/session");
  if (s.signed_in) { csrf = s.csrf; enter(); }
  else show(s.password_set ? "signin" : "pairing");
}

function enter() {
  show("app");
  refreshScreen(); refreshStatus(); loadFolders(); loadScripts(); loadSettings(); loadMqtt(); loadLog();
  loadAlbums();
}

// The screen picture is taken again every second, and every 150 ms for two seconds after
// a press, so that what the press did shows at once.
let shotTimer = null, quickUntil = 0, shotBusy = false;
function soon() { quickUntil = Date.now() + 2000; if (!shotBusy) { clearTimeout(shotTimer); refreshScreen(); } }

async function refreshScreen() {
  if ($("app").hidden) return;
  shotBusy = true;
  if (!document.hidden) {
    try {
      const r = await fetch("/api/screen.png", { credentials: "same-origin", cache: "no-store" });
      if (r.ok) {
        const url = URL.createObjectURL(await r.blob());
        $("screen").src = url;
        if (shotUrl) URL.revokeObjectURL(shotUrl);
        shotUrl = url;
      }
    } catch (e) {}
  }
  shotBusy = false;
  shotTimer = setTimeout(refreshScreen, Date.now() < quickUntil ? 150 : 1000);
}

function bytes(n) {
  if (n < 0) return "?";
  if (n > 1e9) return (n / 1e9).toFixed(1) + " GB";
  return (n / 1e6).toFixed(0) + " MB";
}

async function refreshStatus() {
  if ($("app").hidden) return;
  try {
    const s = await call("GET", "/api/status");
    say("st-show", s.slideshow);
    say("st-item", s.item ? s.item + (s.count ? "  (" + s.position + " of " + s.count + ")" : "") + (s.paused ? "  paused" : "") : "");
    say("st-more", s.version + " \u00b7 " + (s.url || location.origin + "/") + " \u00b7 " + bytes(s.free_bytes) + " free");
  } catch (e) {}
  setTimeout(refreshStatus, 2000);
}

document.querySelectorAll(".pad button").forEach((b) => {
  b.addEventListener("click", async () => {
    try { await call("POST", "/api/button", { key: b.dataset.key }); say("key-msg", ""); soon(); }
    catch (e) { say("key-msg", e.message); }
  });
});

$("login-form").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  try {
    const r = await call("POST", "/api/login", { password: $("password").value });
    $("password").value = ""; csrf = r.csrf; say("login-msg", ""); enter();
  } catch (e) { say("login-msg", e.message); }
});

$("pair-ask").addEventListener("click", async () => {
  try { await call("POST", "/api/pair"); say("pair-msg", "Press O (select) on the frame: it then shows the code to type here."); }
  catch (e) { say("pair-msg", e.message); }
});

$("pair-form").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  try {
    const r = await call("POST", "/api/pair/finish", { code: $("pair-code").value, password: $("pair-password").value });
    $("pair-password").value = ""; csrf = r.csrf; enter();
  } catch (e) { say("pair-msg", e.message); }
});

$("logout").addEventListener("click", async () => {
  try { await call("POST", "/api/logout"); } catch (e) {}
  csrf = ""; show("signin");
});

async function collectFolders(dir, out, depth) {
  out.push(dir);
  if (depth === 0 || out.length > 200) return;
  const l = await call("GET", "/api/files", { dir });
  for (const e of l.entries) if (e.kind === "dir" && e.name[0] !== ".") await collectFolders(dir + "/" + e.name, out, depth - 1);
}

async function loadFolders() {
  try {
    const all = [];
    await collectFolders("/orvela", all, 2);
    const sel = $("folder");
    sel.textContent = "";
    for (const d of all) { const o = document.createElement("option"); o.value = d; o.textContent = d; sel.appendChild(o); }
    if (all.includes(folder)) sel.value = folder; else folder = "/orvela";
    loadListing();
  } catch (e) { say("pic-msg", e.message); }
}

$("folder").addEventListener("change", () => { folder = $("folder").value; loadListing(); });

$("folder-new").addEventListener("click", async () => {
  const name = prompt("Name of the new folder in " + folder);
  if (!name) return;
  try { await call("POST", "/api/mkdir", { path: folder + "/" + name }); folder = folder + "/" + name; loadFolders(); }
  catch (e) { say("pic-msg", e.message); }
});

async function loadListing() {
  const ul = $("listing");
  ul.textContent = "";
  try {
    const l = await call("GET", "/api/files", { dir: folder });
    l.entries.sort((a, b) => a.name.localeCompare(b.name));
    for (const e of l.entries) {
      if (e.kind !== "file" || e.name[0] === ".") continue;
      // The frame's own files (its settings, its log) are no pictures to delete.
      if (e.own) continue;
      const li = document.createElement("li");
      const span = document.createElement("span"); span.textContent = e.name; li.appendChild(span);
      const del = document.createElement("button"); del.textContent = "Delete";
      del.addEventListener("click", async () => {
        if (!confirm("Delete " + e.name + "?")) return;
        try { await call("POST", "/api/delete", { path: folder + "/" + e.name }); loadListing(); }
        catch (err) { say("pic-msg", err.message); }
      });
      li.appendChild(del); ul.appendChild(li);
    }
  } catch (e) { say("pic-msg", e.message); }
}

function uploadOne(file) {
  return new Promise((resolve) => {
    const li = document.createElement("li");
    const label = document.createElement("div"); label.textContent = file.name;
    const bar = document.createElement("progress"); bar.max = 100; bar.value = 0;
    li.appendChild(label); li.appendChild(bar); $("uploads").appendChild(li);
    const x = new XMLHttpRequest();
    x.open("POST", "/api/upload?" + new URLSearchParams({ dir: folder }).toString());
    x.setRequestHeader("X-CSRF-Token", csrf);
    x.upload.addEventListener("progress", (ev) => { if (ev.lengthComputable) bar.value = 100 * ev.loaded / ev.total; });
    x.addEventListener("load", () => {
      let r = {}; try { r = JSON.parse(x.responseText); } catch (e) {}
      const f = r.files && r.files[0];
      if (x.status === 200 && f && f.ok) { bar.value = 100; label.textContent = file.name + " \u2713"; }
      else label.textContent = file.name + ": " + ((f && f.error) || r.error || ("HTTP " + x.status));
      resolve();
    });
    x.addEventListener("error", () => { label.textContent = file.name + ": the upload broke off"; resolve(); });
    const form = new FormData(); form.append("file", file, file.name);
    x.send(form);
  });
}

$("files").addEventListener("change", async () => {
  const files = Array.from($("files").files);
  $("uploads").textContent = "";
  for (let i = 0; i < files.length; i += 2) await Promise.all(files.slice(i, i + 2).map(uploadOne));
  $("files").value = "";
  loadListing();
});

$("folder-show").addEventListener("click", async () => {
  try { await call("POST", "/api/folder-show", { dir: folder }); say("pic-msg", "Playing " + folder); loadScripts(); }
  catch (e) { say("pic-msg", e.message); }
});

async function loadScripts() {
  const ul = $("scripts");
  ul.textContent = "";
  try {
    const l = await call("GET", "/api/scripts");
    l.scripts.sort();
    for (const p of l.scripts) {
      const li = document.createElement("li");
      const span = document.createElement("span"); span.textContent = p; li.appendChild(span);
      const play = document.createElement("button"); play.textContent = "Play";
      play.addEventListener("click", async () => {
        try { await call("POST", "/api/play", { script: p }); say("show-msg", "Playing " + p); }
        catch (e) { say("show-msg", e.message); }
      });
      const edit = document.createElement("button"); edit.textContent = "Edit";
      edit.addEventListener("click", async () => {
        try {
          const s = await call("GET", "/api/script", { path: p });
          $("edit-name").textContent = p; $("edit-text").value = s.text; $("editor").hidden = false;
        } catch (e) { say("show-msg", e.message); }
      });
      li.appendChild(play); li.appendChild(edit); ul.appendChild(li);
    }
  } catch (e) { say("show-msg", e.message); }
}

$("edit-save").addEventListener("click", async () => {
  try { await call("POST", "/api/script", { path: $("edit-name").textContent, text: $("edit-text").value }); say("show-msg", "Saved."); }
  catch (e) { say("show-msg", e.message); }
});
$("edit-close").addEventListener("click", () => { $("editor").hidden = true; });

async function loadSettings() {
  try {
    const s = await call("GET", "/api/settings");
    $("s-pause").value = s.pause; $("s-transition").value = s.transition; $("s-sizemode").value = s.sizemode;
    $("s-rotate").value = String(s.rotate); $("s-shuffle").checked = s.shuffle; $("s-volume").value = s.volume;
    $("s-webadmin").checked = s.webadmin;
  } catch (e) { say("set-msg", e.message); }
}

$("settings").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  const f = {
    pause: $("s-pause").value, transition: $("s-transition").value, sizemode: $("s-sizemode").value,
    rotate: $("s-rotate").value, shuffle: $("s-shuffle").checked ? "1" : "0", volume: $("s-volume").value,
    webadmin: $("s-webadmin").checked ? "1" : "0",
  };
  try { await call("POST", "/api/settings", f); say("set-msg", "Saved."); }
  catch (e) { say("set-msg", e.message); }
});

async function loadMqtt() {
  try {
    const m = await call("GET", "/api/mqtt");
    $("m-broker").value = m.broker; $("m-port").value = m.port || ""; $("m-tls").checked = m.tls;
    $("m-ca").value = m.ca; $("m-user").value = m.user; $("m-name").value = m.name; $("m-groups").value = m.groups;
    $("m-password").placeholder = m.password ? "stored (unchanged)" : "none";
  } catch (e) { say("mqtt-msg", e.message); }
}

$("mqtt").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  const f = {
    broker: $("m-broker").value, port: $("m-port").value || "0", tls: $("m-tls").checked ? "1" : "0",
    ca: $("m-ca").value, user: $("m-user").value, name: $("m-name").value, groups: $("m-groups").value,
  };
  if ($("m-password").value) f.password = $("m-password").value;
  try { await call("POST", "/api/mqtt", f); $("m-password").value = ""; say("mqtt-msg", "Saved."); loadMqtt(); }
  catch (e) { say("mqtt-msg", e.message); }
});

async function loadLog() {
  try {
    const l = await call("GET", "/api/log", { lines: 50 });
    $("log").textContent = l.lines.join("\n") || "(empty: LOGLEVEL=1 in ovos.ini writes it)";
    $("log").scrollTop = $("log").scrollHeight; // the newest lines in view
  }
  catch (e) { $("log").textContent = e.message; }
}
$("log-load").addEventListener("click", loadLog);

// ---- albums: the list with each one's last look, drawn anew every second while a look
// runs or one asked for here has not ended yet, else every albumIdleMs ----
let albumTimer = null, albumIdleMs = 15000;
const albumLast = new Map(); // name -> its last look in the latest list
// The looks asked for from this page: name -> its last look then, and the lists since that
// showed it neither looking nor looked at (the look starts on the frame a moment after the
// answer, so the list that follows the answer may not show it yet).
const albumAsked = new Map();
function askedLook(name) { albumAsked.set(name, { last: albumLast.get(name) || 0, idle: 0 }); }

async function loadAlbums() {
  clearTimeout(albumTimer);
  if ($("app").hidden) return;
  let busy = false;
  try {
    const r = await call("GET", "/api/albums");
    const ul = $("album-list");
    ul.textContent = "";
    albumLast.clear();
    let looking = false;
    for (const a of r.albums) {
      const last = a.last_look || 0;
      albumLast.set(a.name, last);
      const asked = albumAsked.get(a.name);
      if (asked && !a.looking && (last !== asked.last || ++asked.idle > 30)) albumAsked.delete(a.name);
      const li = document.createElement("li");
      const span = document.createElement("span");
      const when = a.last_look ? new Date(a.last_look * 1000).toLocaleString() : "never";
      span.textContent = a.name + " (" + a.type + "): " + (a.looking
        ? "looking, " + a.files_done + " of " + a.files_total + " files, " + bytes(a.bytes_done) + " of " + bytes(a.bytes_total)
        : (a.words || "") + ", last look " + when);
      looking = looking || a.looking;
      // Each button's message, once it was done.
      const buttons = [["Play", async () => { await call("POST", "/api/play", { script: a.slideshow }); soon(); return "Playing " + a.name; }],
        ["Look now", async () => { await call("POST", "/api/albums/look", { name: a.name }); askedLook(a.name); loadAlbums(); return ""; }],
        ["Edit", async () => {
          $("a-name").value = a.name; $("a-type").value = a.type; $("a-folder").value = a.folder;
          $("a-every").value = a.every; $("a-space").value = a.space; $("a-remove").checked = a.remove;
          $("a-options").value = Object.entries(a.options).map(([k, v]) => k + "=" + v).join("\n");
          return "";
        }],
        ["Remove", async () => {
          if (!confirm("Remove the album " + a.name + " and its pictures from the frame?")) return "";
          await call("POST", "/api/albums/remove", { name: a.name }); loadAlbums(); return "Removed " + a.name;
        }]];
      li.appendChild(span);
      for (const [label, fn] of buttons) {
        const b = document.createElement("button");
        b.textContent = label;
        b.addEventListener("click", async () => { try { say("album-msg", await fn()); } catch (e) { say("album-msg", e.message); } });
        li.appendChild(b);
      }
      ul.appendChild(li);
    }
    for (const name of albumAsked.keys()) if (!albumLast.has(name)) albumAsked.delete(name);
    busy = looking || albumAsked.size > 0;
  } catch (e) { say("album-msg", e.message); }
  // Two lists asked for at once each come here: only the last one's timer stays.
  clearTimeout(albumTimer);
  albumTimer = setTimeout(loadAlbums, busy ? 1000 : albumIdleMs);
}

$("album-form").addEventListener("submit", async (ev) => {
  ev.preventDefault();
  const f = { name: $("a-name").value, type: $("a-type").value, folder: $("a-folder").value,
    options: $("a-options").value, every: $("a-every").value, space: $("a-space").value,
    remove: $("a-remove").checked ? "1" : "0" };
  const known = albumLast.has(f.name);
  try {
    await call("POST", "/api/albums", f);
    $("a-options").value = "";
    say("album-msg", known ? "Saved; a look begins." : "Saved; the first look begins.");
    askedLook(f.name); loadAlbums();
  } catch (e) { say("album-msg", e.message); }
});

start().catch((e) => { document.body.insertAdjacentText("beforeend", e.message); });
)js";

} // namespace web
