import { describe, expect, it } from 'vitest';
import { shownFolder } from './folder';

describe('shownFolder', () => {
  it.each([
    ['D:\\Games\\QM\\Tessel\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe', 'D:\\Games\\QM'],
    ['D:\\Games\\QM\\tessel\\binaries\\WIN64\\quellmark-win64-shipping.EXE', 'D:\\Games\\QM'],
    ['D:\\Games\\QM\\Binaries\\Win64\\Quellmark-Win64-Shipping.exe', 'D:\\Games\\QM'],
    ['D:\\Games\\QM\\Win64\\Quellmark-Win64-Shipping.exe', 'D:\\Games\\QM\\Win64'],
    ['D:\\Games\\QM\\Tessel\\Quellmark-Win64-Shipping.exe', 'D:\\Games\\QM\\Tessel'],
    ['D:\\Games\\QM\\Tessel\\Binaries\\Win64\\Other.exe', 'D:\\Games\\QM\\Tessel\\Binaries\\Win64\\Other.exe'],
    ['D:\\Games\\QM', 'D:\\Games\\QM'],
    ['/home/ada/Games/QM/Tessel/Binaries/Win64/Quellmark-Win64-Shipping.exe', '/home/ada/Games/QM'],
    ['/home/ada/Games/QM/Binaries/Win64/Quellmark-Win64-Shipping.exe', '/home/ada/Games/QM'],
    ['D:/Games/QM\\Tessel/Binaries\\Win64/Quellmark-Win64-Shipping.exe', 'D:/Games/QM'],
    [null, null],
  ])('%s', (path, shown) => {
    expect(shownFolder(path)).toBe(shown);
  });
});
