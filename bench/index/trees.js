// The folders the index benchmarks serve:
//   wide(root)    100 folders of 1,000 empty Markdown files (100,101 paths with the root)
//   repo(root)    a documentation repository under git, 1,052 paths as the index lists them
//                 (the root included): README, docs/ with nested pages, 365 daily notes, source
//                 files, one commit in a real .git (fixed names and dates, so the same objects
//                 every time), and untracked drafts making up the count
// Usage: node bench/index/trees.js wide|repo DIR   (DIR must not exist)
'use strict';
const fs = require('fs');
const path = require('path');
const { execFileSync } = require('child_process');

const REPO_PATHS = 1052;

function write(root, rel, text) {
  const file = path.join(root, rel);
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, text);
}

function wide(root) {
  fs.mkdirSync(root);
  for (let d = 0; d < 100; d++) {
    const dir = path.join(root, `d${String(d).padStart(2, '0')}`);
    fs.mkdirSync(dir);
    for (let i = 0; i < 1000; i++) fs.writeFileSync(path.join(dir, `file${String(i).padStart(3, '0')}.md`), '');
  }
  return 100101;
}

// Every path below root as the index lists it, the root counted.
function countPaths(root) {
  let n = 1;
  const walk = (dir) => {
    for (const e of fs.readdirSync(dir, { withFileTypes: true })) {
      n++;
      if (e.isDirectory()) walk(path.join(dir, e.name));
    }
  };
  walk(root);
  return n;
}

function repo(root) {
  fs.mkdirSync(root);
  write(root, 'README.md', '# Field notes\n\nStart with [the guide](docs/guide/index.md).\n');
  write(root, '.gitignore', 'build/\n*.tmp\n');
  write(root, '.github/workflows/docs.yml', 'on: push\njobs: {}\n');
  const docs = ['index', 'install', 'configure', 'faq'];
  for (const section of ['guide', 'reference', 'howto']) {
    for (const page of docs) write(root, `docs/${section}/${page}.md`, `# ${section} ${page}\n\nText.\n`);
    write(root, `docs/${section}/images/overview.png`, `png ${section}\n`);
  }
  write(root, 'docs/reference/api/endpoints.md', '# Endpoints\n');
  write(root, 'docs/reference/api/errors.md', '# Errors\n');
  const day = new Date(Date.UTC(2024, 0, 1));
  for (let i = 0; i < 365; i++) {
    const d = new Date(day.getTime() + i * 86400000).toISOString().slice(0, 10);
    write(root, `notes/${d}.md`, `# ${d}\n\nNotes of the day ${i + 1}.\n`);
  }
  for (const f of ['main.c', 'parse.c', 'parse.h', 'render.c', 'render.h', 'Makefile']) {
    write(root, `src/${f}`, `/* ${f} */\n`);
  }
  const env = {
    ...process.env, GIT_AUTHOR_NAME: 'Writer', GIT_AUTHOR_EMAIL: 'writer@example.org',
    GIT_COMMITTER_NAME: 'Writer', GIT_COMMITTER_EMAIL: 'writer@example.org',
    GIT_AUTHOR_DATE: '2025-01-01T12:00:00Z', GIT_COMMITTER_DATE: '2025-01-01T12:00:00Z',
  };
  const git = (...args) => execFileSync('git', ['-c', 'init.defaultBranch=main', ...args], { cwd: root, env, stdio: 'ignore' });
  git('init', '-q');
  git('add', '-A');
  git('commit', '-q', '-m', 'Notes of 2024');
  let n = countPaths(root);
  if (n < REPO_PATHS) fs.mkdirSync(path.join(root, 'drafts'));
  for (let i = 1; n + 1 < REPO_PATHS; i++, n++) write(root, `drafts/draft-${String(i).padStart(3, '0')}.md`, '# Draft\n');
  return countPaths(root);
}

module.exports = { wide, repo, countPaths };

if (require.main === module) {
  const [kind, dir] = process.argv.slice(2);
  if (!['wide', 'repo'].includes(kind) || !dir) {
    console.error('usage: node trees.js wide|repo DIR');
    process.exit(2);
  }
  console.log(`${dir}: ${module.exports[kind](dir)} paths`);
}
