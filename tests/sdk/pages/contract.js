// The bridge contract as a page meets it: one table of cases with their expected results, run
// unchanged in the shell and with vellamoria-dev.js in a browser. Every case reduces what it
// saw to facts that must be the same on both sides (no device IDs or full paths), so the test
// can also compare the two runs case by case.
//
// The expected values that depend on the build (role, version, platform) come from the
// page's query, the same that configures the stand-in. A case that needs more of the shell
// than the bridge itself names the unit it needs (identity, export, links).
async function runContract(label) {
  'use strict';
  const query = new URLSearchParams(location.search);
  const build = { role: query.get('role'), version: query.get('version'), platform: query.get('platform') };
  const client = build.role === 'client';
  const MISMATCH = 'function arguments mismatch';
  const rejected = (text) => ({ how: 'rejected', type: 'string', isError: false, value: text });
  const resolved = (value) => ({ how: 'resolved', type: value === null ? 'object' : typeof value, value: value });
  const cannotDecode = (kind) => rejected('json: cannot decode ' + kind + ' as text');
  const illegalAt = (n) => rejected('illegal base64 data at input byte ' + n);

  const cases = [];
  const sameOnBothSides = {};
  const add = (name, got, want, needs) => cases.push({ name: name, got: got, want: want, needs: needs || null });

  // What the page can rely on of an identity, without the random ID itself.
  const identityFacts = (o) => {
    if (o.how !== 'resolved' || !o.value || typeof o.value !== 'object') return o;
    const id = o.value;
    return {
      how: o.how, keys: Object.keys(id), types: Object.values(id).map((v) => typeof v),
      idFormat: /^win-[0-9a-f]{32}$/.test(id.deviceId), name: id.name, version: id.version,
      platform: id.platform, role: id.role,
    };
  };
  const freshIdentity = (name) => ({
    how: 'resolved', keys: ['deviceId', 'name', 'version', 'platform', 'role'], types: Array(5).fill('string'),
    idFormat: true, name: name, version: build.version, platform: build.platform, role: build.role,
  });
  // A save result down to its shape and the last two elements of its path.
  const saveFacts = (o) => {
    if (o.how !== 'resolved' || !o.value || typeof o.value !== 'object') return o;
    const parts = typeof o.value.path === 'string' ? o.value.path.split(/[\\/]/) : [];
    return { how: o.how, keys: Object.keys(o.value), ok: o.value.ok, folder: parts[parts.length - 2], file: parts[parts.length - 1] };
  };
  const savedAs = (file) => ({ how: 'resolved', keys: ['ok', 'path'], ok: true, folder: 'Vellamoria', file: file });

  // ---- globals

  add('globals: types and values',
      [typeof __VL_WINDOWS, __VL_WINDOWS, typeof __VL_ROLE, __VL_ROLE, typeof __VL_VERSION, __VL_VERSION],
      ['boolean', true, 'string', build.role, 'string', build.version]);
  const names = ['vlGetIdentity', 'vlSetName', 'vlSaveFile', 'vlOpenUrl', 'vlRetry', 'vlExit'];
  add('six functions', names.map((n) => typeof window[n]), Array(6).fill('function'));
  {
    const p = vlExit(1);
    add('calls return promises', p instanceof Promise, true);
    await p.catch(() => {});
  }

  // ---- identity

  const first = await outcome(vlGetIdentity());
  add('vlGetIdentity() on a fresh workstation', identityFacts(first), freshIdentity(''), 'identity');
  const firstId = first.value && first.value.deviceId;
  const again = await outcome(vlGetIdentity());
  add('vlGetIdentity() again: the same device ID', again.value && again.value.deviceId === firstId, true, 'identity');

  // ---- refusals: argument counts (an explicit undefined counts), then kinds

  const counts = [
    ['vlGetIdentity("x")', () => vlGetIdentity('x')],
    ['vlGetIdentity(undefined)', () => vlGetIdentity(undefined)],
    ['vlSetName()', () => vlSetName()],
    ['vlSetName("a", "b")', () => vlSetName('a', 'b')],
    ['vlSaveFile()', () => vlSaveFile()],
    ['vlSaveFile("a.pdf")', () => vlSaveFile('a.pdf')],
    ['vlSaveFile("a.pdf", "", "")', () => vlSaveFile('a.pdf', '', '')],
    ['vlSaveFile(5) (the count is checked first)', () => vlSaveFile(5)],
    ['vlOpenUrl()', () => vlOpenUrl()],
    ['vlOpenUrl("https://x.example/", undefined)', () => vlOpenUrl('https://x.example/', undefined)],
    ['vlRetry("now")', () => vlRetry('now')],
    ['vlRetry(undefined)', () => vlRetry(undefined)],
    ['vlExit(1)', () => vlExit(1)],
    ['vlExit(null)', () => vlExit(null)],
  ];
  for (const [name, call] of counts) add(name, await outcome(call()), rejected(MISMATCH));

  const kinds = [
    ['vlSetName(42)', () => vlSetName(42), 'number'],
    ['vlSetName(true)', () => vlSetName(true), 'boolean'],
    ['vlSetName({})', () => vlSetName({}), 'object'],
    ['vlSetName([])', () => vlSetName([]), 'array'],
    ['vlSetName(["Kasse"])', () => vlSetName(['Kasse']), 'array'],
    ['vlSetName(object whose toJSON gives 5)', () => vlSetName({ toJSON: () => 5 }), 'number'],
    ['vlSaveFile("a.pdf", 5)', () => vlSaveFile('a.pdf', 5), 'number'],
    ['vlSaveFile(true, {}) (the first decides)', () => vlSaveFile(true, {}), 'boolean'],
    ['vlSaveFile(null, ["x"])', () => vlSaveFile(null, ['x']), 'array'],
    ['vlOpenUrl(false)', () => vlOpenUrl(false), 'boolean'],
    ['vlOpenUrl({href: "https://x.example/"})', () => vlOpenUrl({ href: 'https://x.example/' }), 'object'],
  ];
  for (const [name, call, kind] of kinds) add(name, await outcome(call()), cannotDecode(kind));

  const throwing = [];
  for (const bad of [1n, (() => { const o = {}; o.self = o; return o; })()]) {
    try {
      vlSetName(bad).catch(() => {});
      throwing.push('sent');
    } catch (e) {
      throwing.push(e instanceof TypeError ? 'TypeError' : String(e));
    }
  }
  add('a BigInt and a cycle throw in the call', throwing, ['TypeError', 'TypeError']);
  add('a call after them is answered', await outcome(vlOpenUrl('ftp:after')), resolved(false));
  add('the refusals left the name alone', identityFacts(await outcome(vlGetIdentity())), freshIdentity(''), 'identity');

  // ---- names that change nothing: null and undefined are the empty text, and so are NaN,
  // functions and symbols, which JSON.stringify writes as null

  const blanks = [null, undefined, '', ' \t\n\r\u00a0\u3000\u2028', NaN, () => 'Kasse', Symbol('Kasse')];
  const blankNames = [];
  for (const value of blanks) {
    const o = await outcome(vlSetName(value));
    blankNames.push(o.how === 'resolved' ? o.value.name : o);
  }
  add('vlSetName with null, undefined, blanks, NaN, a function, a symbol: no name', blankNames,
      Array(blanks.length).fill(''), 'identity');

  // ---- the one name that sticks (on a client shell): white space as Unicode has it (U+0085
  // is white space, U+FEFF is not), then the first 40 code points, a space at the cut kept

  const emoji = '\u{1F600}';
  const longName = '\u0085\u3000\uFEFFKasse\u00a0\t' + emoji.repeat(32) + '\u2028\u2029Ende ';
  const stored = '\uFEFFKasse ' + emoji.repeat(32) + ' ';
  const named = await outcome(vlSetName(longName));
  add('vlSetName normalises white space and cuts at 40 code points', identityFacts(named),
      freshIdentity(client ? stored : ''), 'identity');
  add('vlSetName keeps the device ID', named.value && named.value.deviceId === firstId, true, 'identity');
  const later = [await outcome(vlSetName('Kasse 2')), await outcome(vlSetName(null)), await outcome(vlGetIdentity())];
  add('the name is set once', later.map((o) => o.value && o.value.name), Array(3).fill(client ? stored : ''), 'identity');

  // ---- saving: file names

  const fileNames = [
    ['a<b>:c?.pdf', 'a_b_c_.pdf'],
    ['../../x.pdf', 'x.pdf'],
    ['C:\\Users\\Kasse\\Documents\\y.pdf', 'y.pdf'],
    ['C:report.pdf', 'report.pdf'],
    ['ab:c.pdf', 'ab_c.pdf'],
    ['\u00e9:t.pdf', '\u00e9_t.pdf'],
    ['\ud800lone.pdf', '\ufffdlone.pdf'],
    ['', 'Vellamoria.pdf'],
    ['.', 'Vellamoria.pdf'],
    ['belege/.', 'Vellamoria.pdf'],
    [null, 'Vellamoria.pdf'],
    ['/', '_'],
    ['\\\\server\\share\\z.pdf', 'z.pdf'],
    ['\\\\.\\UNC\\server\\share\\u.pdf', 'u.pdf'],
    ['Bon\t7|8.txt', 'Bon_7_8.txt'],
    ['Kassenbericht  M\u00e4rz .PDF', 'Kassenbericht  M\u00e4rz .PDF'],
    [new Date(0), '1970-01-01T00_00_00.000Z'],
  ];
  const savedFiles = [];
  for (const [suggested, file] of fileNames) {
    const got = saveFacts(await outcome(vlSaveFile(suggested, '')));
    if (got.file) savedFiles.push(got.file);
    add('vlSaveFile(' + JSON.stringify(suggested) + ', "")', got, savedAs(file), 'export');
  }
  {
    const o = await outcome(vlSaveFile('..', ''));
    const text = String(o.value);
    add('vlSaveFile("..", ""): the Documents folder itself cannot be written',
        { how: o.how, type: o.type, start: text.slice(0, 5), end: text.slice(text.lastIndexOf(': ')) },
        { how: 'rejected', type: 'string', start: 'open ',
          end: build.platform === 'windows' ? ': Access is denied.' : ': Is a directory' }, 'export');
  }

  // ---- saving: content

  const bytes = new Uint8Array(512);
  bytes.set(new TextEncoder().encode('%PDF-1.4\n'));
  for (let i = 9; i < bytes.length; i++) bytes[i] = (i * 7) & 0xff;
  const base64 = btoa(String.fromCharCode.apply(null, bytes));
  const wrapped = base64.match(/.{1,76}/g).join('\r\n') + '\r\n';
  const contentSave = await outcome(vlSaveFile(query.get('download'), wrapped));
  add('vlSaveFile with base64 in lines of 76', saveFacts(contentSave), savedAs(query.get('download')), 'export');
  if (contentSave.how === 'resolved') savedFiles.push(query.get('download'));

  const goodContent = ['', 'QUI=', 'QQ==', 'QQ==\n', 'QQ=\n=', 'QUJD\r\nQUJD', '\nQ\nU\nJ\nD\n'];
  for (const content of goodContent) {
    const got = saveFacts(await outcome(vlSaveFile('b.bin', content)));
    if (got.file) savedFiles.push(got.file);
    add('vlSaveFile("b.bin", ' + JSON.stringify(content) + ')', got, savedAs('b.bin'), 'export');
  }
  const badContent = [
    ['%%%', 0], ['data:application/pdf;base64,JVBERg==', 4], ['QQ', 0], ['QQ\n', 1], ['QQ=', 3],
    ['QQ=A', 2], ['QQ==QQ==', 4], ['QU JD', 2], ['QUJD=', 4], ['Q===', 1], ['QQ==\nx', 5],
    ['QUJD\u00e9', 4], ['QUJDQUJDQQ', 8], ['QUJD-_==', 4], ['QUJD\t', 4],
  ];
  for (const [content, offset] of badContent) {
    add('vlSaveFile("c.bin", ' + JSON.stringify(content) + ')', await outcome(vlSaveFile('c.bin', content)), illegalAt(offset));
  }

  // Many small texts near the edges of the alphabet, padding and line breaks, from a fixed
  // seed: the decoder's verdicts are compared between the two sides, not with a table.
  {
    let seed = 20251217;
    const random = (n) => {
      seed = (seed * 1103515245 + 12345) % 2147483648;
      return (seed >>> 12) % n;
    };
    const pieces = ['Q', 'U', 'J', 'D', 'A', '/', '+', '=', '==', '\n', '\r\n', '%', ' ', '\u00e9', '-'];
    const outcomes = [];
    for (let i = 0; i < 300; i++) {
      let text = '';
      for (let n = random(12); n > 0; n--) text += pieces[random(pieces.length)];
      const o = await outcome(vlSaveFile('fuzz.bin', text));
      const decoded = !(o.how === 'rejected' && o.value.startsWith('illegal base64'));
      outcomes.push([text, decoded ? 'decoded' : o.value]);
      if (o.how === 'resolved') savedFiles.push('fuzz.bin');
    }
    sameOnBothSides.base64 = outcomes;
  }

  // ---- links

  const links = [
    ['https://vellamoria.example/karte', true],
    ['http://127.0.0.1:9/', true],
    ['tel:', true],
    ['mailto:', true],
    ['tel:+49 30 1234567', true],
    ['mailto:kasse@vellamoria.example?subject=Bon%207', true],
    ['HTTPS://vellamoria.example/', false],
    ['Tel:+4930', false],
    [' https://vellamoria.example/', false],
    ['https:/vellamoria.example', false],
    ['ftp://vellamoria.example/', false],
    ['file:///etc/passwd', false],
    ['javascript:alert(1)', false],
    ['//vellamoria.example/', false],
    ['', false],
    [null, false],
    [undefined, false],
    [new URL('https://vellamoria.example/url-object'), true],
  ];
  const openedLinks = [];
  for (const [link, allowed] of links) {
    const o = await outcome(vlOpenUrl(link));
    add('vlOpenUrl(' + JSON.stringify(link === undefined ? 'undefined' : link) + ')', o, resolved(allowed), 'links');
    if (o.value === true) openedLinks.push(String(link));
  }

  // ---- order and timing

  {
    const order = [];
    const calls = [vlOpenUrl('ftp:1'), vlGetIdentity(), vlSaveFile('x', '%'), vlSetName(7), vlExit(1), vlOpenUrl('ftp:6')];
    let settled = 0;
    calls.forEach((p, i) => p.then(() => { settled++; order.push(i + 1); }, () => { settled++; order.push(i + 1); }));
    for (let i = 0; i < 20; i++) await null;
    add('nothing settles inside the call or its microtasks', settled, 0);
    await Promise.allSettled(calls);
    add('calls settle in the order they were made', order, [1, 2, 3, 4, 5, 6]);
  }
  {
    const open = window.vlOpenUrl;
    add('a function taken off window works on its own', await outcome(open.call(undefined, 'ftp:alone')), resolved(false));
  }

  const identity = await vlGetIdentity();
  for (const c of cases) c.ok = JSON.stringify(c.got) === JSON.stringify(c.want);
  return {
    label: label,
    side: window.__VL_DEV ? 'stand-in' : 'shell',
    cases: cases,
    sameOnBothSides: sameOnBothSides,
    openedLinks: openedLinks,
    savedFiles: savedFiles,
    identity: identity,
    content: base64,
  };
}

// The contract, then the end: vlRetry (the stand-in reloads the page; the shell starts a
// connection attempt, which the test server keeps waiting) and vlExit.
async function contractPage(label) {
  'use strict';
  if (sessionStorage.getItem('contract-retried')) {
    const after = {
      navigation: performance.getEntriesByType('navigation')[0].type,
      identity: await vlGetIdentity(),
    };
    await report('after-retry', after);
    vlExit();
    return;
  }
  try {
    const data = await runContract(label);
    if (window.__contractRecordsSettled) await window.__contractRecordsSettled();
    data.records = window.__contractRecords;
    await report('contract', data);
  } catch (e) {
    await report('contract', { error: String(e && e.stack || e) });
  }
  sessionStorage.setItem('contract-retried', '1');
  const retried = await outcome(vlRetry());
  // The stand-in's reload may come before this arrives: keepalive carries it on.
  const sent = report('retry', retried, true);
  if (window.__VL_DEV) return;
  await sent;
  vlExit();
}
