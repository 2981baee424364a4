// The one Node.js call the text checks make (the tests run under Node; the UI never does).
declare module 'node:child_process' {
  export function execFileSync(
    file: string,
    args: readonly string[],
    options: { encoding: 'utf8'; maxBuffer?: number; cwd?: string },
  ): string;
}
