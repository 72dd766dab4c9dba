import { useEffect } from 'react';
import { traceStartupAfterPaint } from '../../lib/startupTrace';

/** Sets the performance mark "app-mounted" once the tree has mounted. */
export function MountMark() {
  useEffect(() => {
    performance.mark('app-mounted');
    traceStartupAfterPaint('app-painted');
  }, []);
  return null;
}
