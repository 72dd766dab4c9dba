export const APP_NAME = 'Pelmora';
export const APP_VERSION = '0.1.0';
