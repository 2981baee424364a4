// The shapes of the core's answers and event payloads at run time, each tied by the compiler to
// the TypeScript type the UI reads (./types): a record's shape names a shape for every field the
// type requires, and a field's shape must produce that field's type. A test holds the shapes
// against the answers the core's contract records; `shapeProblems` says where a value departs.

export type ShapeKind = 'null' | 'boolean' | 'number' | 'string' | 'oneOf' | 'unknown' | 'record' | 'list' | 'nullable';

// A shape of values of type `T`; `T` exists only for the compiler.
export interface Shape<T> {
  readonly kind: ShapeKind;
  readonly values?: readonly string[];
  readonly fields?: Readonly<Record<string, Shape<unknown> & { readonly mayBeMissing?: boolean }>>;
  readonly item?: Shape<unknown>;
  readonly __type?: T;
}

// The named fields of a type, without an index signature's open keys.
type KnownKeys<T> = keyof { [K in keyof T as string extends K ? never : number extends K ? never : K]: T[K] };
type RequiredFields<T> = { [K in KnownKeys<T>]-?: object extends Pick<T, K> ? never : K }[KnownKeys<T>];
type OptionalFields<T> = Exclude<KnownKeys<T>, RequiredFields<T>>;

// Every required field with its shape; an optional field may be described too, as `is.optional`.
export type FieldShapes<T> = { [K in RequiredFields<T>]: Shape<T[K]> & { readonly mayBeMissing?: never } } & {
  [K in OptionalFields<T>]?: Shape<Exclude<T[K], undefined>> & { readonly mayBeMissing: true };
};

function leaf<T>(kind: ShapeKind): Shape<T> {
  return { kind };
}

export const is = {
  null: leaf<null>('null'),
  boolean: leaf<boolean>('boolean'),
  number: leaf<number>('number'),
  string: leaf<string>('string'),
  unknown: leaf<unknown>('unknown'),
  oneOf: <const V extends string>(...values: V[]): Shape<V> => ({ kind: 'oneOf', values }),
  record: <T>(fields: FieldShapes<T>): Shape<T> => ({
    kind: 'record',
    fields: fields as Record<string, Shape<unknown> & { readonly mayBeMissing?: boolean }>,
  }),
  // A record field the answer may leave out.
  optional: <T>(inner: Shape<T>): Shape<T> & { readonly mayBeMissing: true } => ({ ...inner, mayBeMissing: true }),
  list: <T>(item: Shape<T>): Shape<T[]> => ({ kind: 'list', item }),
  nullable: <T>(inner: Shape<T>): Shape<T | null> => ({ kind: 'nullable', item: inner }),
};

// Where a value departs from a shape, one line per departure with the path to it.
export function shapeProblems(shape: Shape<unknown>, value: unknown, path = 'answer'): string[] {
  switch (shape.kind) {
    case 'unknown':
      return [];
    case 'null':
      return value === null ? [] : [`${path}: ${describe(value)}, expected null`];
    case 'boolean':
    case 'number':
    case 'string':
      return typeof value === shape.kind ? [] : [`${path}: ${describe(value)}, expected a ${shape.kind}`];
    case 'oneOf':
      return typeof value === 'string' && shape.values!.includes(value)
        ? []
        : [`${path}: ${describe(value)}, expected one of ${shape.values!.join(', ')}`];
    case 'nullable':
      return value === null ? [] : shapeProblems(shape.item!, value, path);
    case 'list':
      return Array.isArray(value)
        ? value.flatMap((item, i) => shapeProblems(shape.item!, item, `${path}[${i}]`))
        : [`${path}: ${describe(value)}, expected a list`];
    case 'record': {
      if (typeof value !== 'object' || value === null || Array.isArray(value))
        return [`${path}: ${describe(value)}, expected a record`];
      const record = value as Record<string, unknown>;
      return Object.entries(shape.fields!).flatMap(([name, field]) => {
        if (!(name in record) || record[name] === undefined)
          return field.mayBeMissing ? [] : [`${path}.${name}: missing`];
        return shapeProblems(field, record[name], `${path}.${name}`);
      });
    }
  }
}

function describe(value: unknown): string {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'a list';
  if (typeof value === 'object') return 'a record';
  return `${typeof value} ${JSON.stringify(value)}`;
}
