import { afterEach } from 'vitest';
import { cleanup } from '@testing-library/react';
import { installFakeBridge } from './fakeBridge';

installFakeBridge();

afterEach(() => {
  cleanup();
});
