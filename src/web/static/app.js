// The browser interface of the web gateway: plain script, no build step.
// Everything shown is set as text (never as markup), so what users wrote
// can never run here.
'use strict';

const $ = (id) => document.getElementById(id);
const state = { csrf: '', project: null, container: null, page: 1, rows: 50, log: null, replyTo: 0, files: [], listAsked: 0, logAsked: 0 };
// A container's children are drawn this many at a time, so a very wide
// level never freezes the page.
const BATCH = 200;

function showError(text) {
  const box = $('error');
  box.textContent = text || '';
  box.hidden = !text;
}

async function api(path, options = {}) {
  const init = { credentials: 'same-origin', headers: {}, ...options };
  if (init.method && init.method !== 'GET') init.headers['X-CSRF-Token'] = state.csrf;
  const res = await fetch('/api/v1' + path, init);
  let data = {};
  try { data = await res.json(); } catch (e) { data = {}; }
  if (res.status === 401 && path !== '/session') { showSignIn(); }
  if (!res.ok) {
    const why = data.error || ('The gateway answered ' + res.status);
    throw new Error(data.result ? why + ' (result ' + data.result + ')' : why);
  }
  return data;
}

function el(tag, text, cls) {
  const node = document.createElement(tag);
  if (text !== undefined) node.textContent = text;
  if (cls) node.className = cls;
  return node;
}

function logPath(log) {
  return '/projects/' + state.project + '/containers/' + state.container + '/logs' + (log ? '/' + log : '');
}

// ------------------------------------------------------------ sign-in

function showSignIn() {
  $('signin-view').hidden = false;
  $('app-view').hidden = true;
  $('signout').hidden = true;
  $('who').textContent = '';
  $('user').focus();
}

async function showApp(session) {
  state.csrf = session.csrf;
  $('who').textContent = session.name ? session.name + ' (' + session.user + ')' : session.user;
  $('signin-view').hidden = true;
  $('app-view').hidden = false;
  $('signout').hidden = false;
  await loadProjects();
}

$('signin-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  showError('');
  try {
    const body = new URLSearchParams({ user: $('user').value, password: $('password').value });
    const session = await api('/session', { method: 'POST', body });
    $('password').value = '';
    await showApp(session);
  } catch (e) { showError(e.message); }
});

$('signout').addEventListener('click', async () => {
  try { await api('/session', { method: 'DELETE' }); } catch (e) { /* signed out anyway */ }
  state.csrf = '';
  showSignIn();
});

// ------------------------------------------------------------ projects and tree

async function loadProjects() {
  const data = await api('/projects');
  const select = $('project-select');
  select.replaceChildren();
  for (const p of data.projects) {
    const option = el('option', p.name);
    option.value = p.no;
    select.append(option);
  }
  if (data.projects.length) await openProject(Number(select.value));
}

$('project-select').addEventListener('change', (e) => openProject(Number(e.target.value)).catch((x) => showError(x.message)));

async function openProject(no) {
  state.project = no;
  const tree = $('tree');
  tree.replaceChildren();
  const data = await api('/projects/' + no + '/containers');
  const root = node({ no: 0, name: data.name, unread: data.unread, has_children: false });
  tree.append(root);
  drawChildren(tree, data.containers, 0);
  // The project's own logs first, before the user can pick a container,
  // so that the later answer never takes the place of their choice.
  await Promise.all([openContainer(0, data.name, root.querySelector('.name')), loadCategories()]);
}

function node(c) {
  const li = el('li');
  li.setAttribute('role', 'treeitem');
  li.dataset.no = c.no;
  const row = el('div', undefined, 'node');
  const toggle = el('button', c.has_children ? '+' : '', 'toggle');
  toggle.type = 'button';
  toggle.setAttribute('aria-label', c.has_children ? 'Expand ' + c.name : '');
  toggle.disabled = !c.has_children;
  if (c.has_children) li.setAttribute('aria-expanded', 'false');
  const name = el('button', c.name, 'name' + (c.unread ? ' unread' : ''));
  name.type = 'button';
  name.title = c.name;
  name.addEventListener('click', () => openContainer(c.no, c.name, name).catch((x) => showError(x.message)));
  toggle.addEventListener('click', () => expand(li, toggle, c).catch((x) => showError(x.message)));
  row.append(toggle, name);
  li.append(row);
  return li;
}

function drawChildren(list, containers, from) {
  const end = Math.min(containers.length, from + BATCH);
  for (let i = from; i < end; i++) list.append(node(containers[i]));
  if (end < containers.length) {
    const more = el('button', 'Show ' + Math.min(BATCH, containers.length - end) + ' more of ' + (containers.length - end));
    more.type = 'button';
    const li = el('li');
    li.append(more);
    more.addEventListener('click', () => { li.remove(); drawChildren(list, containers, end); });
    list.append(li);
  }
}

async function expand(li, toggle, c) {
  const open = li.getAttribute('aria-expanded') === 'true';
  const sub = li.querySelector(':scope > ul');
  if (open) {
    li.setAttribute('aria-expanded', 'false');
    toggle.textContent = '+';
    toggle.setAttribute('aria-label', 'Expand ' + c.name);
    if (sub) sub.hidden = true;
    return;
  }
  li.setAttribute('aria-expanded', 'true');
  toggle.textContent = '\u2212';
  toggle.setAttribute('aria-label', 'Collapse ' + c.name);
  if (sub) { sub.hidden = false; return; }
  const list = el('ul');
  list.setAttribute('role', 'group');
  li.append(list);
  const data = await api('/projects/' + state.project + '/containers?parent=' + c.no);
  drawChildren(list, data.containers, 0);
}

async function loadCategories() {
  const list = $('categories');
  list.replaceChildren();
  const data = await api('/projects/' + state.project + '/categories');
  for (const c of data.categories) {
    const li = el('li');
    li.dataset.no = c.no;
    const b = el('button', c.name + (c.shared ? '' : ' (yours)'), 'category');
    b.type = 'button';
    b.setAttribute('aria-expanded', 'false');
    b.addEventListener('click', () => showCategory(li, b, c.no).catch((x) => showError(x.message)));
    li.append(b);
    list.append(li);
  }
  if (!data.categories.length) list.append(el('li', 'none'));
}

// A category's containers below it, each opening the container; a second
// click folds them away.
async function showCategory(li, button, no) {
  const shown = li.querySelector(':scope > ul');
  if (shown) {
    shown.remove();
    button.setAttribute('aria-expanded', 'false');
    return;
  }
  const data = await api('/projects/' + state.project + '/categories/' + no + '/containers');
  const list = el('ul', undefined, 'in-category');
  for (const c of data.containers) {
    const b = el('button', c.address);
    b.type = 'button';
    b.addEventListener('click', () => openContainer(c.no, c.name, null).catch((x) => showError(x.message)));
    const item = el('li');
    item.append(b);
    list.append(item);
  }
  if (!data.containers.length) list.append(el('li', 'No containers'));
  li.append(list);
  button.setAttribute('aria-expanded', 'true');
}

// ------------------------------------------------------------ logs

async function openContainer(no, name, button) {
  showError('');
  for (const b of document.querySelectorAll('#tree .name[aria-current]')) b.removeAttribute('aria-current');
  if (button) button.setAttribute('aria-current', 'true');
  state.container = no;
  state.logAsked++;  // a log still on its way belongs to the container left
  state.page = 1;
  $('place').textContent = name;
  $('log').hidden = true;
  $('new-log').hidden = false;
  await loadLogs();
}

async function loadLogs() {
  const list = $('logs');
  list.setAttribute('aria-busy', 'true');
  // Only the answer to the latest request is drawn: one that comes late
  // (another container was opened meanwhile) is dropped.
  const asked = ++state.listAsked;
  const data = await api(logPath() + '?page=' + state.page + '&rows=' + state.rows);
  if (asked !== state.listAsked) return;
  list.replaceChildren();
  for (const log of data.logs) {
    const li = el('li');
    const b = el('button', log.title + ' \u2014 ' + log.author + ', ' + log.updated +
      (log.attachments.length ? ' (' + log.attachments.length + ' files)' : ''), log.unread ? 'unread' : '');
    b.type = 'button';
    b.dataset.no = log.no;
    b.style.paddingLeft = (0.8 + Math.min(log.step, 10) * 1.2) + 'rem';
    b.addEventListener('click', () => openLog(log.no).catch((x) => showError(x.message)));
    li.append(b);
    list.append(li);
  }
  if (!data.logs.length) list.append(el('li', 'No logs yet'));
  list.setAttribute('aria-busy', 'false');
  const pages = Math.max(1, Math.ceil(data.list_total / state.rows));
  $('page-info').textContent = 'Page ' + state.page + ' of ' + pages;
  $('prev-page').disabled = state.page <= 1;
  $('next-page').disabled = state.page >= pages;
}

$('prev-page').addEventListener('click', () => { state.page--; loadLogs().catch((x) => showError(x.message)); });
$('next-page').addEventListener('click', () => { state.page++; loadLogs().catch((x) => showError(x.message)); });

async function openLog(no) {
  const asked = ++state.logAsked;
  const log = await api(logPath(no));
  // Only the log opened last is shown (mark read and reply act on what is shown).
  if (asked !== state.logAsked) return;
  state.log = log;
  $('log').hidden = false;
  $('log-title').textContent = log.title;
  $('log-meta').textContent = 'by ' + log.author + ', created ' + log.created + ', changed ' + log.updated;
  $('log-body').textContent = log.body === null ? '(no text)' : log.body;
  const files = $('log-files');
  files.replaceChildren();
  for (const f of log.attachments) {
    const a = el('a', f.name + ' (' + f.size + ' bytes)');
    a.href = '/api/v1' + logPath(no) + '/files/' + encodeURIComponent(f.name);
    a.setAttribute('download', '');
    const li = el('li');
    li.append(a);
    files.append(li);
  }
  $('log-title').tabIndex = -1;
  $('log-title').focus();
}

$('mark-read').addEventListener('click', async () => {
  try {
    await api(logPath(state.log.no) + '/read', { method: 'POST' });
    await loadLogs();
  } catch (e) { showError(e.message); }
});

// ------------------------------------------------------------ posting

function openPost(replyTo, title) {
  state.replyTo = replyTo;
  state.files = [];
  $('post-heading').textContent = replyTo ? 'Reply' : 'New log';
  $('post-title').value = title || '';
  $('post-body').value = '';
  $('post-files').value = '';
  $('post-list').replaceChildren();
  $('post-form').hidden = false;
  $('post-title').focus();
}

$('new-log').addEventListener('click', () => openPost(0, ''));
$('reply').addEventListener('click', () => openPost(state.log.no, 'Re: ' + state.log.title));
$('post-cancel').addEventListener('click', () => { $('post-form').hidden = true; });

function addFiles(list) {
  for (const f of list) {
    if (state.files.some((g) => g.name === f.name)) continue;
    state.files.push(f);
    $('post-list').append(el('li', f.name + ' (' + f.size + ' bytes)'));
  }
}

$('post-files').addEventListener('change', (e) => addFiles(e.target.files));
const drop = $('drop');
drop.addEventListener('dragover', (e) => { e.preventDefault(); drop.classList.add('over'); });
drop.addEventListener('dragleave', () => drop.classList.remove('over'));
drop.addEventListener('drop', (e) => { e.preventDefault(); drop.classList.remove('over'); addFiles(e.dataTransfer.files); });
drop.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') { e.preventDefault(); $('post-files').click(); } });

$('post-form').addEventListener('submit', (event) => {
  event.preventDefault();
  showError('');
  // The order matters: the texts, each attachment's name and size, then the files.
  const form = new FormData();
  form.append('title', $('post-title').value);
  form.append('body', $('post-body').value);
  if (state.replyTo) form.append('reply_to', String(state.replyTo));
  for (const f of state.files) { form.append('name', f.name); form.append('size', String(f.size)); }
  for (const f of state.files) form.append('file', f, f.name);
  const xhr = new XMLHttpRequest();
  const progress = $('progress');
  progress.hidden = false;
  progress.value = 0;
  xhr.upload.addEventListener('progress', (e) => { if (e.lengthComputable) progress.value = (100 * e.loaded) / e.total; });
  xhr.addEventListener('load', () => {
    progress.hidden = true;
    let data = {};
    try { data = JSON.parse(xhr.responseText); } catch (e) { data = {}; }
    if (xhr.status !== 201) { showError(data.error || 'The post failed (' + xhr.status + ')'); return; }
    $('post-form').hidden = true;
    loadLogs().then(() => openLog(data.no)).catch((x) => showError(x.message));
  });
  xhr.addEventListener('error', () => { progress.hidden = true; showError('The post did not reach the gateway'); });
  xhr.open('POST', '/api/v1' + logPath());
  xhr.setRequestHeader('X-CSRF-Token', state.csrf);
  xhr.send(form);
});

// ------------------------------------------------------------ search

$('search-form').addEventListener('submit', async (event) => {
  event.preventDefault();
  showError('');
  const list = $('search-results');
  list.replaceChildren();
  try {
    const query = new URLSearchParams({
      text: $('search-text').value, author: $('search-author').value, from: $('search-from').value, to: $('search-to').value,
    });
    const data = await api('/search?' + query);
    for (const hit of data.containers) {
      const b = el('button', hit.address);
      b.type = 'button';
      b.addEventListener('click', async () => {
        try {
          if (hit.project !== state.project) {
            $('project-select').value = hit.project;
            await openProject(hit.project);
          }
          await openContainer(hit.container, hit.name, null);
        } catch (e) { showError(e.message); }
      });
      const li = el('li');
      li.append(b);
      list.append(li);
    }
    if (!data.containers.length) list.append(el('li', 'Nothing found'));
  } catch (e) { showError(e.message); }
});

// ------------------------------------------------------------ start

api('/session').then(showApp).catch(() => showSignIn());
