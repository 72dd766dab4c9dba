import { useEffect } from 'react';

/** Sets the performance mark "app-mounted" once the tree has mounted. */
export function MountMark() {
  useEffect(() => {
    performance.mark('app-mounted');
  }, []);
  return null;
}
