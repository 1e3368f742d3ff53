// The page: opening a ROM, its fields, Apply as a download. The block's
// work (finding it, reading it, every rule and every fault with its text)
// is the core's, the desktop programs' own lines compiled to WebAssembly
// (settingtool-core.js); this file moves bytes and text between it, the
// file and the page, and takes fault kinds, field ids and the level count
// from it. Text reaches the page only as text (textContent, value), never
// as markup.
'use strict';

(() => {
  // Texts as the desktop keeps them: "English|日本語".
  const Texts = {
    loading: 'Loading…|読み込み中…',
    coreFailed: 'The page could not start its core: %1|ページの処理部を開始できません: %1',
    reading: 'Reading "%1"…|"%1"を読み込んでいます…',
    shown: '"%1": the network setting at offset %2.|"%1": オフセット%2のネットワーク設定です。',
    unchanged: 'Nothing needed writing: "%1" already holds this setting, so no download was made.|"%1"はすでにこの設定です。書き込む必要がないため、ダウンロードしていません。',
    saved: 'The change was preserved in the download "%1": the ROM byte for byte, but for the network setting.|変更をダウンロード"%1"に保存しました。ネットワーク設定以外はROMと同じバイトです。',
    linkSet: 'Set by the link: %1. Check them, then press Apply; nothing is written before.|リンクによる設定: %1。確認してから「適用」を押してください。それまで何も書き込みません。',
    linkLevel: 'The link\'s level "%1" is none of 1 to 4; the ROM\'s is kept.|リンクのレベル"%1"は1から4のどれでもないため、ROMのレベルのままです。',
    dropOne: 'Only one ROM is edited at a time: "%1" is opened, the others are left.|一度に編集するROMは1つです。"%1"を開き、ほかは開きません。',
  };
  const Field = {server: 'Server name|サーバ名', port: 'Port number|ポート番号', latency: 'Net latency|ネット遅延時間'};
  // Each slice read is this large: a ROM is never in memory whole.
  const SliceSize = 8 << 20;

  const $ = (id) => document.getElementById(id);
  const ui = {
    rom: $('rom'), drop: $('drop'), fault: $('fault'), status: $('status'), form: $('setting'),
    server: $('server'), port: $('port'), latency: $('latency'), apply: $('apply'), linkNote: $('link-note'),
  };

  let core = null;
  let language = /^ja\b/i.test(navigator.language || '') ? 1 : 0;
  // The ROM open: its file, the block's offset and bytes as read, and the
  // name as the field first showed it (while the field holds it, the
  // name's 128 bytes go back as read).
  let rom = null;
  // What the fault and status lines say, kept to be said again in the
  // other language.
  let fault = null;
  let status = null;
  // The lines that say what the link set, each made in the language shown.
  let linkNote = [];

  const half = (text) => {
    const bar = text.indexOf('|');
    if (bar < 0) return text;
    return language ? text.slice(bar + 1) : text.slice(0, bar);
  };
  const format = (text, ...args) => half(text).replace(/%(\d)/g, (m, n) => (args[n - 1] === undefined ? m : String(args[n - 1])));
  // The core's last fault, in both languages, as a message.
  const coreFault = () => ({halves: [0, 1].map((h) => core.UTF8ToString(core._wpFaultText(h))),
                            code: core.UTF8ToString(core._wpFaultCode())});
  // A thrown fault the core has made.
  class Fault extends Error {
    constructor() {
      super('fault');
      this.message_ = coreFault();
    }
  }
  const check = (kind) => { if (kind) throw new Fault(); };

  function say(line, message) {
    if (line === 'fault') fault = message;
    else status = message;
    render();
  }
  // A message: a bilingual text and its arguments, or the core's text in
  // both languages.
  const message = (text, ...args) => ({text, args});
  const shown = (m) => (m.halves ? m.halves[language] : format(m.text, ...m.args));

  function render() {
    document.documentElement.lang = language ? 'ja' : 'en';
    for (const el of document.querySelectorAll('[data-text]')) el.textContent = half(el.dataset.text);
    document.title = half($('title').dataset.text);
    $('lang-en').setAttribute('aria-pressed', String(!language));
    $('lang-ja').setAttribute('aria-pressed', String(!!language));
    ui.fault.textContent = fault ? shown(fault) : '';
    ui.fault.dataset.code = fault && fault.code ? fault.code : '';
    ui.status.textContent = status ? shown(status) : '';
    ui.linkNote.hidden = linkNote.length === 0;
    ui.linkNote.textContent = linkNote.map((line) => line()).join('\n');
    if (core) renderLevels();
  }

  function renderLevels() {
    const chosen = ui.latency.selectedIndex;
    const count = core._wpLevelCount();
    while (ui.latency.options.length < count) ui.latency.add(document.createElement('option'));
    for (let k = 1; k <= count; ++k) {
      ui.latency.options[k - 1].textContent = core.UTF8ToString(core._wpLevelItem(k, language));
      ui.latency.options[k - 1].value = String(k);
    }
    ui.latency.selectedIndex = chosen;
    const note = $('latency-note');
    note.textContent = format(note.dataset.text, core._wpLevelMs(1), core._wpLevelMs(2), core._wpLevelMs(3));
  }

  function setFieldsEnabled(on) {
    for (const el of [ui.server, ui.port, ui.latency, ui.apply]) el.disabled = !on;
  }

  function clearFields() {
    rom = null;
    ui.server.value = '';
    ui.port.value = '';
    ui.latency.selectedIndex = -1;
    linkNote = [];
    for (const el of [ui.server, ui.port, ui.latency]) el.classList.remove('from-link');
    setFieldsEnabled(false);
  }

  // Copies bytes into the core's memory and runs use(pointer); the memory
  // is the core's own again afterwards.
  function withCoreBytes(size, use) {
    const at = core._malloc(Math.max(size, 1));
    if (!at) throw new Error('out of memory');
    try {
      return use(at);
    } finally {
      core._free(at);
    }
  }
  function withCoreText(text, use) {
    return withCoreBytes(text.length * 2, (at) => {
      for (let i = 0; i < text.length; ++i) core.HEAPU16[(at >> 1) + i] = text.charCodeAt(i);
      return use(at, text.length);
    });
  }

  async function readSlice(file, from, to) {
    return new Uint8Array(await file.slice(from, to).arrayBuffer());
  }

  // The first marker's offset, or -1. The part searched is read as one
  // slice's stream into one buffer of SliceSize bytes, used again for each
  // fill (the browser's fastest read, and the memory stays that buffer);
  // the marker's size less one byte is carried from fill to fill, so that
  // no marker is cut. Where the browser cannot read a stream into given
  // memory, slice after slice by arrayBuffer, overlapping by as much.
  async function findMarker(file) {
    const length = core._wpSearchLength(file.size);
    const overlap = core._wpMarkerSize() - 1;
    const part = file.slice(0, length);
    let reader = null;
    try {
      reader = part.stream().getReader({mode: 'byob'});
    } catch (e) {
      reader = null;
    }
    return withCoreBytes(SliceSize + overlap, async (into) => {
      const search = (bytes, offset) => {
        core.HEAPU8.set(bytes, into);
        const found = core._wpFind(into, bytes.length);
        return found >= 0 ? offset + found : -1;
      };
      if (!reader) {
        for (let from = 0; from < length; from += SliceSize) {
          const found = search(await readSlice(file, from, Math.min(from + SliceSize + overlap, length)), from);
          if (found >= 0) return found;
        }
        return -1;
      }
      let memory = new ArrayBuffer(SliceSize + overlap);
      let offset = 0; // the file offset of the buffer's first byte
      let filled = 0;
      try {
        for (;;) {
          const { done, value } = await reader.read(new Uint8Array(memory, filled));
          if (value) memory = value.buffer; // the read takes the memory and hands it back
          if (!done) filled += value.length;
          if (done || filled === memory.byteLength) {
            const found = search(new Uint8Array(memory, 0, filled), offset);
            if (found >= 0 || done) return found;
            const kept = Math.min(overlap, filled);
            new Uint8Array(memory).copyWithin(0, filled - kept, filled);
            offset += filled - kept;
            filled = kept;
          }
        }
      } finally {
        reader.cancel().catch(() => {});
      }
    });
  }

  // The browser's failure to read, in the core's words (the file named).
  const readFault = (e) => {
    withCoreText(e && e.message ? e.message : String(e), (at, n) => core._wpReadFailed(at, n));
    return new Fault();
  };
  const setFile = (file) => withCoreText(file.name, (at, n) => core._wpSetFile(at, n));

  // The block where the marker now stands: its offset and its bytes, read
  // through the rules every face applies (empty, too large, no marker,
  // cut short: a Fault).
  async function readBlock(file) {
    setFile(file);
    check(core._wpCheckSize(file.size));
    const offset = await findMarker(file);
    const size = core._wpBlockSize();
    const block = offset < 0 ? new Uint8Array(0) : await readSlice(file, offset, offset + size);
    return {offset, block};
  }

  async function openRom(file) {
    clearFields();
    fault = null;
    say('status', message(Texts.reading, file.name));
    try {
      let found;
      try {
        found = await readBlock(file);
      } catch (e) {
        throw e instanceof Fault ? e : readFault(e);
      }
      const { offset, block } = found;
      withCoreBytes(core._wpBlockSize(), (at) => {
        core.HEAPU8.set(block, at);
        check(core._wpRead(at, offset, block.length));
      });
      const name = withCoreBytes(256, (at) => {
        const n = core._wpName(at);
        return String.fromCharCode(...core.HEAPU16.subarray(at >> 1, (at >> 1) + n));
      });
      ui.server.value = name;
      ui.port.value = String(core._wpPort());
      renderLevels();
      ui.latency.selectedIndex = core._wpLevelIndex();
      // The name as the field holds it (an input drops CR and LF): while
      // it does, the name is untouched and its 128 bytes go back as read.
      rom = {file, offset, shownName: ui.server.value};
      setFieldsEnabled(true);
      takeLinkValues();
      say('status', message(Texts.shown, file.name, offset));
      ui.server.focus();
    } catch (e) {
      clearFields();
      status = null;
      say('fault', e instanceof Fault ? e.message_ : message('%1|%1', e && e.message ? e.message : String(e)));
    }
  }

  // ?server=NAME&port=N&latency=L: into the fields, marked, for the player
  // to check and Apply.
  function takeLinkValues() {
    const query = new URLSearchParams(window.location.search);
    const set = [];
    linkNote = [];
    if (query.has('server')) {
      ui.server.value = query.get('server');
      ui.server.classList.add('from-link');
      set.push(Field.server);
    }
    if (query.has('port')) {
      ui.port.value = query.get('port');
      ui.port.classList.add('from-link');
      set.push(Field.port);
    }
    if (query.has('latency')) {
      const level = query.get('latency');
      if (/^[0-9]+$/.test(level) && Number(level) >= 1 && Number(level) <= core._wpLevelCount()) {
        ui.latency.selectedIndex = Number(level) - 1;
        ui.latency.classList.add('from-link');
        set.push(Field.latency);
      } else {
        linkNote.push(() => format(Texts.linkLevel, level));
      }
    }
    if (set.length)
      linkNote.unshift(() => format(Texts.linkSet, set.map(half).join(language ? '、' : ', ')));
  }

  async function apply() {
    if (!rom) return;
    fault = null;
    status = null; // what an earlier Apply said no longer holds
    const size = core._wpBlockSize();
    const name = ui.server.value;
    const outcome = withCoreText(name, (namePtr, nameSize) =>
      withCoreText(ui.port.value, (portPtr, portSize) =>
        withCoreBytes(size, (out) => {
          const kind = core._wpEdit(namePtr, nameSize, name === rom.shownName ? 1 : 0, portPtr, portSize,
                                    ui.latency.selectedIndex, out);
          return {kind, block: core.HEAPU8.slice(out, out + size), unchanged: core._wpUnchanged(),
                  field: core.UTF8ToString(core._wpFaultField())};
        })));
    if (outcome.kind) {
      const field = $(outcome.field) || ui.server;
      say('fault', coreFault());
      field.focus();
      field.select();
      return;
    }
    // Only while the file still holds the block as read, where its marker
    // now stands, as the desktop writes it.
    const { file } = rom;
    let offset;
    try {
      const now = await readBlock(file);
      offset = now.offset;
      withCoreBytes(size, (at) => {
        core.HEAPU8.set(now.block, at);
        check(core._wpStillAsRead(now.offset, at, now.block.length));
      });
    } catch (e) {
      say('fault', (e instanceof Fault ? e : readFault(e)).message_);
      return;
    }
    if (outcome.unchanged) {
      say('status', message(Texts.unchanged, file.name));
      return;
    }
    // The copy: the original's slices around the new block, never a second
    // copy of the ROM in memory.
    const copy = new Blob([file.slice(0, offset), outcome.block, file.slice(offset + size)], {type: 'application/octet-stream'});
    const link = document.createElement('a');
    link.href = URL.createObjectURL(copy);
    link.download = file.name;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 60000);
    say('status', message(Texts.saved, file.name));
  }

  function openFirst(files) {
    const roms = [...files].filter((f) => /\.nds$/i.test(f.name));
    const list = roms.length ? roms : [...files];
    if (!list.length) return;
    openRom(list[0]).then(() => {
      if (list.length > 1) say('status', message(Texts.dropOne, list[0].name));
    });
  }

  function wire() {
    $('lang-en').addEventListener('click', () => { language = 0; render(); });
    $('lang-ja').addEventListener('click', () => { language = 1; render(); });
    ui.rom.addEventListener('change', () => {
      if (ui.rom.files.length) openFirst(ui.rom.files);
      ui.rom.value = '';
    });
    ui.form.addEventListener('submit', (event) => {
      event.preventDefault();
      apply();
    });
    // A file dropped anywhere on the page opens it; the browser never
    // navigates to it.
    let depth = 0;
    document.addEventListener('dragenter', (event) => {
      event.preventDefault();
      if (++depth === 1) document.body.classList.add('dragging');
    });
    document.addEventListener('dragleave', () => {
      if (--depth <= 0) {
        depth = 0;
        document.body.classList.remove('dragging');
      }
    });
    document.addEventListener('dragover', (event) => event.preventDefault());
    document.addEventListener('drop', (event) => {
      event.preventDefault();
      depth = 0;
      document.body.classList.remove('dragging');
      if (event.dataTransfer && event.dataTransfer.files.length) openFirst(event.dataTransfer.files);
    });
  }

  async function start() {
    wire();
    say('status', message(Texts.loading));
    try {
      core = await SettingToolCore();
    } catch (e) {
      say('fault', message(Texts.coreFailed, e && e.message ? e.message : String(e)));
      return;
    }
    status = null;
    render();
    document.body.dataset.ready = 'true';
    if ('serviceWorker' in navigator) navigator.serviceWorker.register('sw.js').catch(() => {});
  }

  clearFields();
  start();
})();
